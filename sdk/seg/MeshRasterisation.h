#pragma once

#include "sdk/image/WorldGrid.h"

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace Ombrelix::Seg {

/// Fills the voxels of a grid whose centres lie within a closed surface. Each row of voxel centres along the grid's x
/// axis is crossed with the triangles, and a centre lies inside where an odd number of crossings lie before it (the
/// even-odd rule): surfaces that touch or share faces (two boxes side by side, each closed) fill both volumes, as
/// two crossings at a shared face leave the count's parity alone. A row through an edge or a corner of the surface is
/// counted once there, by the triangle that owns that edge (a fixed rule on the edge's direction), so that a closed
/// surface lets no row through.
class SurfaceRasteriser
{
public:
    /// Triangle indices must be below the number of points.
    SurfaceRasteriser(std::vector<Eigen::Vector3d> const& points, std::vector<std::array<std::uint32_t, 3>> const& triangles, WorldGrid const& grid);

    /// The memory that rasterising holds beside the points, triangles and output: the points in the grid's voxel
    /// coordinates, and room for every crossing of a row with a triangle's bounding box.
    std::uint64_t workingBytes() const;

    /// Writes `inside` into every voxel of `output` (x fastest) whose centre lies within the surface, `outside`
    /// elsewhere. `keepGoing`, when given, is asked now and then; false stops at once with the output partly
    /// written, and the call returns false.
    bool rasterise(std::uint8_t inside, std::uint8_t outside, std::uint8_t* output, std::function<bool()> const& keepGoing = {}) const;

private:
    struct Rows
    {
        int first = 0;
        int last = -1;
    };
    /// The rows of voxel centres within the bounding box of a triangle's projection, along y and z.
    std::array<Rows, 2> rowsOf(std::array<std::uint32_t, 3> const& triangle) const;

    std::vector<std::array<std::uint32_t, 3>> const& m_triangles;
    std::array<int, 3> m_dimensions;
    std::vector<Eigen::Vector3d> m_voxelPoints;
    std::uint64_t m_boxCrossings = 0;
};

}    // namespace Ombrelix::Seg
