#pragma once

#include <array>
#include <cstdint>

// ITK's connected components called directly, kept in its own file: ITK's bundled Eigen cannot meet ours in one
// translation unit.
namespace Ombrelix::Bench {

/// itk::ScalarConnectedComponentImageFilter (equal values, face connectivity, every value labelled) followed by
/// itk::RelabelComponentImageFilter (numbered by size) over labels (x fastest) of the size; returns the number of
/// components.
std::size_t itkConnectedComponents(std::uint8_t const* labels, std::array<int, 3> const& size);

}    // namespace Ombrelix::Bench
