/*
 * Derives sizes, a geometry check and a display name from the header fields of one DICOM object.
 * The methods change nothing and compute anew on each call, and declaredBytes() builds on
 * frameBytes().
 */
#include "sdk/dicom/DicomInstance.h"

#include "sdk/io/ImagePlacement.h"

#include <fmt/core.h>

#include <algorithm>
#include <limits>

namespace Ombrelix::Dicom {

bool Instance::hasPlaneOrientation() const
{
    if (!orientation)
        return true;
    auto const& [rowX, rowY, rowZ, columnX, columnY, columnZ] = *orientation;
    // The rows, the columns and the normal of their plane as the axes of a volume: they span the space when the rows and
    // columns span a plane.
    double const normalX = rowY * columnZ - rowZ * columnY, normalY = rowZ * columnX - rowX * columnZ, normalZ = rowX * columnY - rowY * columnX;
    // The nine values run row by row, with the three axes as matrix columns. Parallel or zero
    // directions make the normal (0, 0, 0), and such axes cannot span the space.
    return IO::spansTheSpace({rowX, columnX, normalX, rowY, columnY, normalY, rowZ, columnZ, normalZ});
}

std::size_t Instance::frameBytes() const
{
    // Each factor is widened before multiplying: 40000 rows of 60000 columns are 2.4 billion
    // pixels, more than a 32-bit int holds.
    return std::size_t(rows) * std::size_t(columns) * std::size_t(samplesPerPixel) * pixelTypeSize(pixelType);
}

std::uint64_t Instance::declaredBytes() const
{
    std::uint64_t const frame = frameBytes();
    std::uint64_t const count = std::uint64_t(std::max(frames, 0));
    // Dividing the limit by the frame size detects an overflow without causing one, and testing
    // for a zero frame first avoids a division by zero. A negative frame count was raised to 0
    // above and gives 0 bytes.
    return frame != 0 && count > std::numeric_limits<std::uint64_t>::max() / frame ? std::numeric_limits<std::uint64_t>::max() : frame * count;
}

std::size_t Instance::byteSize() const
{
    std::size_t text = location.size() + sopClassUid.size() + sopInstanceUid.size() + studyInstanceUid.size() + seriesInstanceUid.size()
                       + patientName.size() + studyDescription.size() + seriesDescription.size();
    return sizeof(Instance) + text + frameInfo.size() * sizeof(FrameInfo) + pixels.size() + encoded.size();
}

std::string Instance::name() const
{
    bool const received = location.rfind("pacs://", 0) == 0 || location.rfind("http://", 0) == 0 || location.rfind("https://", 0) == 0;
    return received ? fmt::format("the object {} of '{}'", sopInstanceUid, location) : fmt::format("'{}'", location);
}

}    // namespace Ombrelix::Dicom
