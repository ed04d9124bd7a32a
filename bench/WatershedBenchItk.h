#pragma once

#include <array>
#include <cstdint>
#include <vector>

// The watershed's ITK filters called directly, kept in their own file: ITK's bundled Eigen cannot meet ours in one
// translation unit.
namespace Ombrelix::Bench {

/// Seconds ITK takes to flood the markers (0 undecided) over the recursive-Gaussian gradient magnitude (sigma 1 voxel)
/// of the volume (x fastest), fully connected and without watershed lines; the output is read back into a new vector.
double itkWatershedSeconds(std::vector<float> const& image, std::vector<std::uint8_t> const& markers, std::array<int, 3> const& size);

}    // namespace Ombrelix::Bench
