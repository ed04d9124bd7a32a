#pragma once

#include <array>
#include <cstdint>

// ITK's label statistics called directly, kept in its own file: ITK's bundled Eigen cannot meet ours in one
// translation unit.
namespace Ombrelix::Bench {

/// Runs itk::LabelStatisticsImageFilter over voxels and labels (x fastest) of the size; returns the number of
/// labels it found.
std::size_t itkLabelStatistics(std::int16_t const* voxels, std::uint8_t const* labels, std::array<int, 3> const& size);

}    // namespace Ombrelix::Bench
