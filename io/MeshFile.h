#pragma once

#include "sdk/core/Expected.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Surfaces of label maps and mesh files, described without ITK types so that only MeshFile.cpp includes ITK.
namespace Ombrelix::IO {

/// A surface of triangles; each triangle lists three indices into `points`.
struct TriangleMesh
{
    std::vector<std::array<double, 3>> points;
    std::vector<std::array<std::uint32_t, 3>> triangles;
};

/// The surface around the voxels that hold `value` in a volume of unsigned 8-bit labels (x fastest, then y, then z),
/// found with ITK's marching cubes (`itk::BinaryMask3DMeshSource`). Points are in image coordinates scaled by the
/// spacing, with the first voxel's centre at the origin. The surface is closed also where the label touches the
/// volume's border, and a single slice gives a slab one voxel thick. Empty when no voxel holds the value.
TriangleMesh labelSurface(std::uint8_t const* labels, std::array<int, 3> const& size, std::array<double, 3> const& spacing, std::uint8_t value);

/// Writes the mesh in the format its extension names, in any letter case: ".stl" (binary STL), ".ply" (binary PLY),
/// ".obj" (Wavefront), ".off" (Object File Format) or ".wrl" (VRML 2.0 face set). The file is written beside the target,
/// checked and only then renamed over it, so a failed or short write leaves an existing file as it was.
Utils::Expected<void> writeMeshFile(std::string const& path, TriangleMesh const& mesh);

}    // namespace Ombrelix::IO
