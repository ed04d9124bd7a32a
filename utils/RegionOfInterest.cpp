#include "utils/RegionOfInterest.h"

#include "sdk/image/MemImage.h"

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
    Eigen::Vector3i const last = image.dimensions() - Eigen::Vector3i::Ones() - roi.upper;
    std::size_t index = 0;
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

}    // namespace Ombrelix::Utils
