#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// The refinement's ITK filters called directly on a binary volume, kept in their own file: ITK's bundled Eigen cannot
// meet ours in one translation unit.
namespace Ombrelix::Bench {

/// Seconds ITK takes for the named operation ("largest", "fill", "dilate", "erode", "median", "gaussian") with the
/// radius (or sigma) on the 0/1 volume (x fastest); the filter's output is read back into a new vector.
double itkRefinementSeconds(std::string const& operation, std::vector<std::uint8_t> const& mask, std::array<int, 3> const& size, int radius);

}    // namespace Ombrelix::Bench
