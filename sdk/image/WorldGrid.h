#pragma once

#include <array>

namespace Ombrelix {

/// A voxel grid in the world: voxel counts, spacing, the world position of the first voxel centre and the axes
/// (row-major 3 x 3, columns the directions of x, y and z). Plain numbers, so that code next to ITK (whose bundled
/// Eigen must not meet ours) can take it.
struct WorldGrid
{
    std::array<int, 3> dimensions{};
    std::array<double, 3> spacing{1.0, 1.0, 1.0};
    std::array<double, 3> origin{};
    std::array<double, 9> axes{1, 0, 0, 0, 1, 0, 0, 0, 1};
};

}    // namespace Ombrelix
