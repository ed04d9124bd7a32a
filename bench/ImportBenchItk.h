#pragma once

#include "sdk/image/WorldGrid.h"

#include <array>
#include <cstdint>
#include <vector>

// ITK's surface rasterisation called directly, kept in its own file: ITK's bundled Eigen cannot meet ours in one
// translation unit.
namespace Ombrelix::Bench {

/// Seconds ITK's TriangleMeshToBinaryImageFilter takes to fill the closed surface into the grid (1 inside, 0 outside),
/// building its mesh included; the output is copied into `output` (x fastest).
double itkSurfaceToImageSeconds(std::vector<std::array<double, 3>> const& points, std::vector<std::array<std::uint32_t, 3>> const& triangles,
                                WorldGrid const& grid, std::vector<std::uint8_t>& output);

}    // namespace Ombrelix::Bench
