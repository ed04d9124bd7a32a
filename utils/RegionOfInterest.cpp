/*
 * Walks and fills the voxels of a label image under a region given as margins from both ends of
 * each axis. `runFunctionsROI` does the traversal, and the inside and outside variants pass it
 * do-nothing functions for the parts they leave out. The walk takes the margins as they are;
 * `checkRegion` reports unsuitable ones as an error value, while `updateRegionWithinROI` makes its
 * own test and throws before it writes.
 */
#include "utils/RegionOfInterest.h"

#include "sdk/image/MemImage.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace Ombrelix::Utils {

void runFunctionsROI(TypedImage<unsigned char>& image, RegionOfInterest const& roi, std::function<void(std::size_t)> const& inside,
                     std::function<void(std::size_t)> const& outside, std::function<void(std::size_t)> const& every)
{
    if (!inside || !outside || !every)
        return;
    if (roi.empty())
    {
        std::size_t const count = image.elementCount();
        for (std::size_t i = 0; i < count; ++i)
        {
            inside(i);
            every(i);
        }
        return;
    }
    // The last inside coordinate is inclusive: width 10 with margins 3 and 2 gives last = 10 - 1 -
    // 2 = 7, so x runs from 3 to 7, five voxels.
    Eigen::Vector3i const last = image.dimensions() - Eigen::Vector3i::Ones() - roi.upper;
    std::size_t index = 0;
    // The index advances with x for outside voxels too, so it stays in step with the memory order,
    // x fastest and z slowest.
    for (int z = 0; z < image.slices(); ++z)
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x, ++index)
            {
                bool const within = x >= roi.lower.x() && x <= last.x() && y >= roi.lower.y() && y <= last.y() && z >= roi.lower.z() && z <= last.z();
                if (within)
                    inside(index);
                else
                    outside(index);
                every(index);
            }
}

void runFunctionInsideROI(TypedImage<unsigned char>& image, RegionOfInterest const& roi, std::function<void(std::size_t)> const& function)
{
    // The unused slots get do-nothing lambdas, because an empty function would make the walk
    // return at once.
    runFunctionsROI(image, roi, function, [](std::size_t) {}, [](std::size_t) {});
}

void runFunctionOutsideROI(TypedImage<unsigned char>& image, RegionOfInterest const& roi, std::function<void(std::size_t)> const& function)
{
    runFunctionsROI(image, roi, [](std::size_t) {}, function, [](std::size_t) {});
}

Utils::Expected<void> checkRegion(RegionOfInterest const& roi, Eigen::Vector3i const& dimensions)
{
    // Negative margins need their own test, since they enlarge the remainder and would pass the
    // next one. For width 10, margins 6 and 3 leave one voxel and pass; 6 and 4 leave none and
    // fail.
    bool const negative = (roi.lower.array() < 0).any() || (roi.upper.array() < 0).any();
    bool const nothingLeft = ((dimensions - roi.lower - roi.upper).array() < 1).any();
    if (negative || nothingLeft)
        return Utils::makeUnexpected(fmt::format("The region of interest (margins {} {} {} / {} {} {}) does not fit the image of {} x {} x {} voxels.",
                                                 roi.lower.x(), roi.lower.y(), roi.lower.z(), roi.upper.x(), roi.upper.y(), roi.upper.z(),
                                                 dimensions.x(), dimensions.y(), dimensions.z()));
    return {};
}

void updateRegionWithinROI(TypedImage<unsigned char>& target, TypedImage<unsigned char> const& source, RegionOfInterest const& roi)
{
    Eigen::Vector3i const size = source.dimensions();
    // The sum alone would accept margins of -1 and 6 for sizes 5 and 10, and the copy would then
    // start before the target's row.
    if (size + roi.lower + roi.upper != target.dimensions() || (roi.lower.array() < 0).any() || (roi.upper.array() < 0).any())
        throw std::runtime_error("Incompatible dimensions");
    // A source of size 0 can still satisfy the sum, as with margins 6 and 4 on width 10; there is
    // nothing to copy then.
    if ((size.array() < 1).any())
        return;
    int const sourceChannels = source.channels();
    int const targetChannels = target.channels();
    unsigned char const* in = source.pointer();
    unsigned char* out = target.pointer();
    for (int z = 0; z < size.z(); ++z)
        for (int y = 0; y < size.y(); ++y)
        {
            // Source channels are interleaved and its rows follow each other without gaps: one
            // channel, width 4 and height 3 put row y = 1, z = 1 at 4 * (1 + 3 * 1) = 16.
            std::size_t const from = std::size_t(sourceChannels) * std::size_t(size.x()) * (std::size_t(y) + std::size_t(size.y()) * std::size_t(z));
            std::size_t const to = target.index(roi.lower.x(), y + roi.lower.y(), z + roi.lower.z(), 0);
            // Single-channel rows are contiguous on both sides and can be copied whole. Otherwise
            // each side steps by its own channel count, and the target's further channels keep
            // their values.
            if (sourceChannels == 1 && targetChannels == 1)
                std::memcpy(out + to, in + from, std::size_t(size.x()));
            else
                for (int x = 0; x < size.x(); ++x)
                    out[to + std::size_t(x * targetChannels)] = in[from + std::size_t(x * sourceChannels)];
        }
}

}    // namespace Ombrelix::Utils
