#pragma once

#include <Eigen/Core>

#include <vector>

namespace Ombrelix::Seg {

/// A closed curve through its points (uniform Catmull-Rom: each piece between two points is a cubic shaped by the
/// points before and after it). The curve parameter runs from 0 at the first point to the point count, where the
/// curve is back at the first point; point k sits at parameter k.
class Spline
{
public:
    Spline() = default;
    explicit Spline(std::vector<Eigen::Vector3d> points);

    std::vector<Eigen::Vector3d> const& points() const { return m_points; }
    void setPoints(std::vector<Eigen::Vector3d> points) { m_points = std::move(points); }

    /// The curve at a parameter, taken modulo the point count; the origin for a spline without points.
    Eigen::Vector3d evaluate(double parameter) const;

    /// `count` points of the curve at equal steps of the parameter, the first at point 0; none when the spline has
    /// no points or `count` is not positive. Also the polyline that draws the curve.
    std::vector<Eigen::Vector3d> getParametricUniformSamples(int count) const;

    /// The closed spline of `pointCount` points that follows this curve best in the least-squares sense. With
    /// `byArcLength` the curve is followed at equal distances along it (the new points spread evenly), otherwise
    /// at equal steps of its parameter. Empty for a spline without points or a count below 1.
    Spline getApproximateClosedSpline(int pointCount, bool byArcLength) const;

    /// The length of the curve, measured along a fine polyline.
    double length() const;

private:
    std::vector<Eigen::Vector3d> m_points;
};

}    // namespace Ombrelix::Seg
