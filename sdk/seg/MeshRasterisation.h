#pragma once

#include "sdk/image/WorldGrid.h"

#include <array>
#include <cstdint>
#include <vector>

namespace Ombrelix::Seg {

/// Writes `inside` into every voxel of `output` (x fastest, `grid` voxels) whose centre lies within the closed
/// surface, `outside` elsewhere (ITK's TriangleMeshToBinaryImageFilter). Triangle indices must be valid.
void rasteriseSurface(std::vector<std::array<double, 3>> const& points, std::vector<std::array<std::uint32_t, 3>> const& triangles,
                      WorldGrid const& grid, std::uint8_t inside, std::uint8_t outside, std::uint8_t* output);

}    // namespace Ombrelix::Seg
