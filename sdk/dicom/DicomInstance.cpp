#include "sdk/dicom/DicomInstance.h"

#include <algorithm>
#include <limits>

namespace Ombrelix::Dicom {

std::size_t Instance::frameBytes() const
{
    return std::size_t(rows) * std::size_t(columns) * std::size_t(samplesPerPixel) * pixelTypeSize(pixelType);
}

std::uint64_t Instance::declaredBytes() const
{
    std::uint64_t const frame = frameBytes();
    std::uint64_t const count = std::uint64_t(std::max(frames, 0));
    return frame != 0 && count > std::numeric_limits<std::uint64_t>::max() / frame ? std::numeric_limits<std::uint64_t>::max() : frame * count;
}

std::size_t Instance::byteSize() const
{
    std::size_t text = location.size() + sopClassUid.size() + sopInstanceUid.size() + studyInstanceUid.size() + seriesInstanceUid.size()
                       + patientName.size() + studyDescription.size() + seriesDescription.size();
    return sizeof(Instance) + text + frameInfo.size() * sizeof(FrameInfo) + pixels.size() + encoded.size();
}

}    // namespace Ombrelix::Dicom
