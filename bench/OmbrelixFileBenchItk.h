#pragma once

#include <array>
#include <cstdint>
#include <string>

// ITK's NIfTI IO called directly, kept in its own file: ITK's bundled Eigen cannot meet ours in one translation unit.
namespace Ombrelix::Bench {

/// Writes voxels (x fastest) of the given size as gzip-compressed NIfTI with ITK's NIfTI IO.
template <class T>
void writeNiftiGz(std::string const& path, T const* voxels, std::array<int, 3> const& size);

/// Reads a NIfTI file with ITK's NIfTI IO; returns the number of voxels read.
template <class T>
std::size_t readNifti(std::string const& path);

}    // namespace Ombrelix::Bench
