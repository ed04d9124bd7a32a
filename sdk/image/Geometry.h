#pragma once

#include <Eigen/Core>

#include <algorithm>

namespace Ombrelix::Geometry {

/// A box given by two opposite corners in world coordinates, kept as given. Its edges follow the axes of a grid:
/// the world's for the bounds of drawn objects (built from their lowest and highest corner), or an image's for a box
/// annotation, whose extent is read in that image's voxel coordinates (see `GridBox`). On a sheared or oblique image
/// the world's lowest and highest coordinates of the two corners are no corners of the box.
class AlignedBox
{
public:
    /// The degenerate box at the origin.
    AlignedBox() = default;
    AlignedBox(Eigen::Vector3d const& corner, Eigen::Vector3d const& oppositeCorner) : m_corner(corner), m_opposite(oppositeCorner) {}

    Eigen::Vector3d const& corner() const { return m_corner; }
    Eigen::Vector3d const& oppositeCorner() const { return m_opposite; }

    /// The lowest and highest world coordinates of the two corners: the box itself only where its edges follow the
    /// world's axes.
    Eigen::Vector3d min() const { return m_corner.cwiseMin(m_opposite); }
    Eigen::Vector3d max() const { return m_corner.cwiseMax(m_opposite); }
    /// The middle of the diagonal, the box's centre on any grid.
    Eigen::Vector3d center() const { return (m_corner + m_opposite) / 2.0; }
    /// Edge lengths along the world's x, y and z (see `min`).
    Eigen::Vector3d sizes() const { return max() - min(); }
    /// Whether the point lies inside or on the border of the world box from `min` to `max`.
    bool contains(Eigen::Vector3d const& point) const
    {
        return (point.array() >= min().array()).all() && (point.array() <= max().array()).all();
    }

    friend bool operator==(AlignedBox const& a, AlignedBox const& b) { return a.m_corner == b.m_corner && a.m_opposite == b.m_opposite; }
    friend bool operator!=(AlignedBox const& a, AlignedBox const& b) { return !(a == b); }

private:
    Eigen::Vector3d m_corner = Eigen::Vector3d::Zero();
    Eigen::Vector3d m_opposite = Eigen::Vector3d::Zero();
};

/// A straight segment in world coordinates from `start` to `end` (a line measurement).
class LineSegment
{
public:
    LineSegment() = default;
    LineSegment(Eigen::Vector3d const& start, Eigen::Vector3d const& end) : m_start(start), m_end(end) {}

    Eigen::Vector3d const& start() const { return m_start; }
    Eigen::Vector3d const& end() const { return m_end; }
    double length() const { return (m_end - m_start).norm(); }
    /// The point of the segment nearest to `point`; the start for a segment of no length.
    Eigen::Vector3d closestPoint(Eigen::Vector3d const& point) const
    {
        Eigen::Vector3d const direction = m_end - m_start;
        double const squared = direction.squaredNorm();
        if (squared == 0.0)
            return m_start;
        double const t = std::clamp(direction.dot(point - m_start) / squared, 0.0, 1.0);
        return m_start + t * direction;
    }

    friend bool operator==(LineSegment const& a, LineSegment const& b) { return a.m_start == b.m_start && a.m_end == b.m_end; }
    friend bool operator!=(LineSegment const& a, LineSegment const& b) { return !(a == b); }

private:
    Eigen::Vector3d m_start = Eigen::Vector3d::Zero();
    Eigen::Vector3d m_end = Eigen::Vector3d::Zero();
};

}    // namespace Ombrelix::Geometry
