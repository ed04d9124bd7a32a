#include "sdk/seg/MeshRasterisation.h"

#include <Eigen/LU>

#include <algorithm>
#include <cmath>

namespace Ombrelix::Seg {

namespace {

/// A point of the plane across the rows: its voxel coordinates y and z.
struct RowPoint
{
    double y;
    double z;

    bool operator<(RowPoint const& other) const { return y < other.y || (y == other.y && z < other.z); }
};

/// Twice the signed area of (p, q, r), positive where r lies left of p → q. Worked out from the lesser end of the edge,
/// so that the two triangles sharing an edge get exactly opposite values for the same row.
double edgeSide(RowPoint p, RowPoint q, RowPoint r)
{
    auto const raw = [](RowPoint a, RowPoint b, RowPoint c) { return (b.y - a.y) * (c.z - a.z) - (b.z - a.z) * (c.y - a.y); };
    return q < p ? -raw(q, p, r) : raw(p, q, r);
}

/// Whether a row lying exactly on the edge p → q of a counter-clockwise triangle belongs to that triangle: of the two
/// directions of an edge, exactly one owns it.
bool ownsEdge(RowPoint p, RowPoint q)
{
    return q.z > p.z || (q.z == p.z && q.y < p.y);
}

constexpr int rowsBetweenChecks = 4096;

}    // namespace

SurfaceRasteriser::SurfaceRasteriser(std::vector<Eigen::Vector3d> const& points, std::vector<std::array<std::uint32_t, 3>> const& triangles,
                                     WorldGrid const& grid)
    : m_triangles(triangles), m_dimensions(grid.dimensions)
{
    Eigen::Matrix3d axes;
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            axes(row, column) = grid.axes[std::size_t(row * 3 + column)];
    Eigen::Matrix3d const voxelToWorld = axes * Eigen::Vector3d(grid.spacing[0], grid.spacing[1], grid.spacing[2]).asDiagonal();
    Eigen::Matrix3d const worldToVoxel = voxelToWorld.inverse();
    Eigen::Vector3d const origin(grid.origin[0], grid.origin[1], grid.origin[2]);
    m_voxelPoints.reserve(points.size());
    for (Eigen::Vector3d const& point : points)
        m_voxelPoints.push_back(worldToVoxel * (point - origin));
    for (auto const& triangle : m_triangles)
    {
        auto const [ys, zs] = rowsOf(triangle);
        if (ys.last >= ys.first && zs.last >= zs.first)
            m_boxCrossings += std::uint64_t(ys.last - ys.first + 1) * std::uint64_t(zs.last - zs.first + 1);
    }
}

std::array<SurfaceRasteriser::Rows, 2> SurfaceRasteriser::rowsOf(std::array<std::uint32_t, 3> const& triangle) const
{
    std::array<Rows, 2> rows;
    for (int axis = 1; axis < 3; ++axis)
    {
        double low = m_voxelPoints[triangle[0]][axis];
        double high = low;
        for (int corner = 1; corner < 3; ++corner)
        {
            low = std::min(low, m_voxelPoints[triangle[corner]][axis]);
            high = std::max(high, m_voxelPoints[triangle[corner]][axis]);
        }
        double const size = m_dimensions[std::size_t(axis)];
        rows[std::size_t(axis - 1)] = {int(std::clamp(std::ceil(low), 0.0, size)), int(std::clamp(std::floor(high), -1.0, size - 1.0))};
    }
    return rows;
}

std::uint64_t SurfaceRasteriser::workingBytes() const
{
    std::uint64_t const rows = std::uint64_t(std::max(0, m_dimensions[1])) * std::uint64_t(std::max(0, m_dimensions[2]));
    return m_voxelPoints.capacity() * sizeof(Eigen::Vector3d) + m_boxCrossings * sizeof(double) + (rows + 1) * 2 * sizeof(std::uint64_t);
}

bool SurfaceRasteriser::rasterise(std::uint8_t inside, std::uint8_t outside, std::uint8_t* output, std::function<bool()> const& keepGoing) const
{
    auto const stopped = [&keepGoing] { return keepGoing && !keepGoing(); };
    std::size_t const width = std::size_t(m_dimensions[0]);
    std::size_t const rowCount = std::size_t(m_dimensions[1]) * std::size_t(m_dimensions[2]);
    std::fill(output, output + width * rowCount, outside);
    if (width == 0 || rowCount == 0)
        return true;

    // Room for each row's crossings: one for every triangle whose bounding box the row passes through.
    std::vector<std::uint64_t> start(rowCount + 1, 0);
    for (auto const& triangle : m_triangles)
    {
        auto const [ys, zs] = rowsOf(triangle);
        for (int z = zs.first; z <= zs.last; ++z)
            for (int y = ys.first; y <= ys.last; ++y)
                ++start[std::size_t(z) * std::size_t(m_dimensions[1]) + std::size_t(y) + 1];
    }
    for (std::size_t row = 0; row < rowCount; ++row)
        start[row + 1] += start[row];
    std::vector<double> crossings(start.back());
    std::vector<std::uint64_t> end(start.begin(), start.end() - 1);

    std::size_t checked = 0;
    for (auto const& triangle : m_triangles)
    {
        if (++checked % rowsBetweenChecks == 0 && stopped())
            return false;
        Eigen::Vector3d const* corner[3] = {&m_voxelPoints[triangle[0]], &m_voxelPoints[triangle[1]], &m_voxelPoints[triangle[2]]};
        RowPoint a{corner[0]->y(), corner[0]->z()};
        RowPoint b{corner[1]->y(), corner[1]->z()};
        RowPoint c{corner[2]->y(), corner[2]->z()};
        double const area = edgeSide(a, b, c);
        if (area == 0.0 || !std::isfinite(area))
            continue;    // edge-on to the rows: crossed by none
        if (area < 0.0)
        {
            std::swap(b, c);
            std::swap(corner[1], corner[2]);
        }
        bool const ownsBc = ownsEdge(b, c);
        bool const ownsCa = ownsEdge(c, a);
        bool const ownsAb = ownsEdge(a, b);
        auto const [ys, zs] = rowsOf(triangle);
        for (int z = zs.first; z <= zs.last; ++z)
            for (int y = ys.first; y <= ys.last; ++y)
            {
                RowPoint const row{double(y), double(z)};
                double const weightA = edgeSide(b, c, row);
                double const weightB = edgeSide(c, a, row);
                double const weightC = edgeSide(a, b, row);
                if (weightA < 0.0 || weightB < 0.0 || weightC < 0.0 || (weightA == 0.0 && !ownsBc) || (weightB == 0.0 && !ownsCa)
                    || (weightC == 0.0 && !ownsAb))
                    continue;
                double const x = (weightA * corner[0]->x() + weightB * corner[1]->x() + weightC * corner[2]->x()) / (weightA + weightB + weightC);
                crossings[end[std::size_t(z) * std::size_t(m_dimensions[1]) + std::size_t(y)]++] = x;
            }
    }

    for (std::size_t row = 0; row < rowCount; ++row)
    {
        if (row % rowsBetweenChecks == 0 && stopped())
            return false;
        auto const first = crossings.begin() + std::ptrdiff_t(start[row]);
        auto const last = crossings.begin() + std::ptrdiff_t(end[row]);
        std::sort(first, last);
        // Centres after an odd number of crossings are inside: (c0, c1], (c2, c3], … An unpaired last crossing (an
        // open surface) starts nothing.
        std::uint8_t* const voxels = output + row * width;
        for (auto pair = first; last - pair >= 2; pair += 2)
        {
            double const from = std::max(0.0, std::floor(*pair) + 1.0);
            double const to = std::min(double(width) - 1.0, std::floor(*(pair + 1)));
            for (double x = from; x <= to; ++x)
                voxels[std::size_t(x)] = inside;
        }
    }
    return true;
}

}    // namespace Ombrelix::Seg
