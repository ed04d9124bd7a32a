#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

/// Binary filters over a voxel set given as one byte per voxel (non-zero inside), x fastest, then y, then z. A grid of
/// one slice is filtered in 2D, any other in 3D. Sizes count voxels.
namespace Ombrelix::Seg::MaskFilters {

using Indicator = std::vector<std::uint8_t>;
using Dimensions = std::array<int, 3>;

/// Dilation by the ball of all offsets d with |d|² <= radius²; outside the grid counts as empty.
Indicator dilated(Indicator const& mask, Dimensions const& dimensions, int radius);
/// Erosion by the same ball; outside the grid counts as inside, so the set does not shrink away from the border.
Indicator eroded(Indicator const& mask, Dimensions const& dimensions, int radius);
/// The face-connected components of at least `minimumSize` voxels, of those only the `count` largest when given (equal
/// sizes ranked by their first voxel in scan order).
Indicator largestComponents(Indicator const& mask, Dimensions const& dimensions, std::optional<int> count, unsigned minimumSize);
/// The set with every region it encloses (empty voxels not face-connected to the border) filled.
Indicator filledHoles(Indicator const& mask, Dimensions const& dimensions);
/// Where the set's indicator, blurred with a Gaussian of this standard deviation (border values repeated), exceeds 1/2.
Indicator gaussianSmoothed(Indicator const& mask, Dimensions const& dimensions, double sigma);
/// The majority over the (2 radius + 1)-wide box around each voxel, border values repeated.
Indicator medianSmoothed(Indicator const& mask, Dimensions const& dimensions, int radius);

}    // namespace Ombrelix::Seg::MaskFilters
