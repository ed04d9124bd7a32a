#pragma once

#include <Eigen/Core>

#include <algorithm>

namespace Ombrelix::Geometry {

/// An axis-aligned box in world coordinates, given by its minimum (lower-left-front) and maximum (upper-right-back)
/// corners. Built from two opposite corners in any order; the corners are sorted per axis, so `min() <= max()`
/// holds on every axis.
class AlignedBox
{
public:
    /// The degenerate box at the origin.
    AlignedBox() = default;
    AlignedBox(Eigen::Vector3d const& corner, Eigen::Vector3d const& oppositeCorner)
        : m_min(corner.cwiseMin(oppositeCorner)), m_max(corner.cwiseMax(oppositeCorner))
    {
    }

    Eigen::Vector3d const& min() const { return m_min; }
    Eigen::Vector3d const& max() const { return m_max; }
    Eigen::Vector3d center() const { return (m_min + m_max) / 2.0; }
    /// Edge lengths along x, y and z.
    Eigen::Vector3d sizes() const { return m_max - m_min; }
    /// Whether the point lies inside or on the border.
    bool contains(Eigen::Vector3d const& point) const
    {
        return (point.array() >= m_min.array()).all() && (point.array() <= m_max.array()).all();
    }

    friend bool operator==(AlignedBox const& a, AlignedBox const& b) { return a.m_min == b.m_min && a.m_max == b.m_max; }
    friend bool operator!=(AlignedBox const& a, AlignedBox const& b) { return !(a == b); }

private:
    Eigen::Vector3d m_min = Eigen::Vector3d::Zero();
    Eigen::Vector3d m_max = Eigen::Vector3d::Zero();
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
