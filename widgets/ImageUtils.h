#pragma once

#include <utility>

namespace Ombrelix {

class Image;

namespace ViewUtils {

/// The smallest and largest sensible radius, in millimetres, of a brush-like tool on `image`. Spacing and physical
/// extent are taken over the two in-plane axes of a single-slice image of at least two rows and over all three axes
/// otherwise: the minimum is half the smallest spacing s, the maximum the smaller of half the smallest extent and
/// k * s, with k = 128 for a volume and 512 otherwise.
std::pair<double, double> minMaxRadius(Image const& image);

}    // namespace ViewUtils
}    // namespace Ombrelix
