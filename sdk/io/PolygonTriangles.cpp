#include "sdk/io/PolygonTriangles.h"

#include <Eigen/Geometry>

#include <cmath>
#include <numeric>

namespace Ombrelix::IO {

namespace {

using Point = Eigen::Vector2d;

double cross(Point const& a, Point const& b, Point const& c)
{
    return (b.x() - a.x()) * (c.y() - a.y()) - (b.y() - a.y()) * (c.x() - a.x());
}

/// The corners in the plane of the two axes other than the one the polygon's normal (Newell's) is largest along,
/// turned so that the polygon runs counter-clockwise; none for a polygon without area.
std::optional<std::vector<Point>> flattened(std::vector<Eigen::Vector3d> const& corners)
{
    Eigen::Vector3d normal = Eigen::Vector3d::Zero();
    for (std::size_t k = 0; k < corners.size(); ++k)
        normal += corners[k].cross(corners[(k + 1) % corners.size()]);
    Eigen::Index axis = 0;
    double const largest = normal.cwiseAbs().maxCoeff(&axis);
    if (!(largest > 0.0))
        return std::nullopt;
    int const u = int(axis + 1) % 3;
    int const v = int(axis + 2) % 3;
    bool const reversed = normal[axis] < 0.0;
    std::vector<Point> points;
    points.reserve(corners.size());
    for (Eigen::Vector3d const& corner : corners)
        points.emplace_back(corner[u], reversed ? -corner[v] : corner[v]);
    return points;
}

/// Whether every corner turns left and the outline goes round once: no corner would leave the first one's fan.
bool isConvex(std::vector<Point> const& points)
{
    double turning = 0.0;
    std::size_t const count = points.size();
    for (std::size_t k = 0; k < count; ++k)
    {
        Point const& before = points[(k + count - 1) % count];
        Point const& at = points[k];
        Point const& after = points[(k + 1) % count];
        if (cross(before, at, after) < 0.0)
            return false;
        Point const in = at - before;
        Point const out = after - at;
        turning += std::atan2(in.x() * out.y() - in.y() * out.x(), in.dot(out));
    }
    return std::abs(turning - 2.0 * M_PI) < 1e-6;
}

bool liesWithin(Point const& point, Point const& a, Point const& b, Point const& c)
{
    return cross(a, b, point) >= 0.0 && cross(b, c, point) >= 0.0 && cross(c, a, point) >= 0.0;
}

std::vector<std::array<std::size_t, 3>> fan(std::size_t count)
{
    std::vector<std::array<std::size_t, 3>> triangles;
    for (std::size_t k = 1; k + 1 < count; ++k)
        triangles.push_back({0, k, k + 1});
    return triangles;
}

/// Cuts off, again and again, a corner that turns left and whose triangle holds no other corner (an ear). Where none
/// is left (an outline that crosses itself), the next corner that turns left, or else the first, is cut off.
std::vector<std::array<std::size_t, 3>> earClipping(std::vector<Point> const& points)
{
    std::vector<std::size_t> left(points.size());
    std::iota(left.begin(), left.end(), std::size_t(0));
    std::vector<std::array<std::size_t, 3>> triangles;
    auto const isEar = [&](std::size_t at) {
        std::size_t const count = left.size();
        std::size_t const before = left[(at + count - 1) % count], corner = left[at], after = left[(at + 1) % count];
        Point const &a = points[before], &b = points[corner], &c = points[after];
        if (cross(a, b, c) <= 0.0)
            return false;
        for (std::size_t other : left)
            if (other != before && other != corner && other != after && points[other] != a && points[other] != b && points[other] != c
                && liesWithin(points[other], a, b, c))
                return false;
        return true;
    };
    std::size_t at = 0;
    while (left.size() > 3)
    {
        std::size_t const count = left.size();
        std::size_t ear = count;
        for (std::size_t tried = 0; tried < count && ear == count; ++tried)
            if (isEar((at + tried) % count))
                ear = (at + tried) % count;
        if (ear == count)
        {
            ear = 0;
            for (std::size_t k = 0; k < count; ++k)
                if (cross(points[left[(k + count - 1) % count]], points[left[k]], points[left[(k + 1) % count]]) > 0.0)
                {
                    ear = k;
                    break;
                }
        }
        triangles.push_back({left[(ear + count - 1) % count], left[ear], left[(ear + 1) % count]});
        left.erase(left.begin() + std::ptrdiff_t(ear));
        at = (ear + left.size() - 1) % left.size();
    }
    triangles.push_back({left[0], left[1], left[2]});
    return triangles;
}

}    // namespace

std::optional<std::vector<std::array<std::size_t, 3>>> polygonTriangles(std::vector<Eigen::Vector3d> const& corners)
{
    if (corners.size() < 3)
        return std::vector<std::array<std::size_t, 3>>();
    if (corners.size() == 3)
        return fan(3);
    std::optional<std::vector<Point>> const points = flattened(corners);
    // Without area, any split covers the same nothing.
    if (!points || isConvex(*points))
        return fan(corners.size());
    if (corners.size() > maxConcaveCorners)
        return std::nullopt;
    return earClipping(*points);
}

}    // namespace Ombrelix::IO
