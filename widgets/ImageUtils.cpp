/*
 * Derives a radius range for a round tool from an image's voxel spacing and physical size.
 */
#include "widgets/ImageUtils.h"

#include "sdk/image/MemImage.h"

#include <algorithm>

namespace Ombrelix::ViewUtils {

std::pair<double, double> minMaxRadius(Image const& image)
{
    Eigen::Vector3d const& spacing = image.descriptor().spacing();
    Eigen::Vector3d const extent = image.descriptor().extent();
    // Slice thickness must not limit a flat image: 512 x 512 pixels of 0.5 mm in a 1 mm slice give
    // a maximum of 128 mm, not 0.5 mm.
    bool const planar = image.slices() == 1 && image.height() >= 2;
    double const smallestSpacing = planar ? spacing.head<2>().minCoeff() : spacing.minCoeff();
    double const smallestExtent = planar ? extent.head<2>().minCoeff() : extent.minCoeff();
    double const stepsAcross = image.slices() > 1 ? 128.0 : 512.0;
    return {smallestSpacing / 2.0, std::min(smallestExtent / 2.0, stepsAcross * smallestSpacing)};
}

}    // namespace Ombrelix::ViewUtils
