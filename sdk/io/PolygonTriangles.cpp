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

bool liesWithin(Point const& point, Point const& a, Point const& b, Point const& c)
{
    return cross(a, b, point) >= 0.0 && cross(b, c, point) >= 0.0 && cross(c, a, point) >= 0.0;
}

}    // namespace

PolygonSplitter::Triangles const* PolygonSplitter::split(std::vector<Eigen::Vector3d> const& corners)
{
    m_triangles.clear();
    if (corners.size() < 3)
        return &m_triangles;
    // Without area, any split covers the same nothing.
    if (corners.size() == 3 || !flatten(corners) || isConvex())
    {
        fan(corners.size());
        return &m_triangles;
    }
    if (corners.size() > maxConcaveCorners)
        return nullptr;
    cutEars();
    return &m_triangles;
}

/// The corners in the plane of the two axes other than the one the polygon's normal (Newell's) is largest along,
/// turned so that the polygon runs counter-clockwise; false for a polygon without area.
bool PolygonSplitter::flatten(std::vector<Eigen::Vector3d> const& corners)
{
    Eigen::Vector3d normal = Eigen::Vector3d::Zero();
    for (std::size_t k = 0; k < corners.size(); ++k)
        normal += corners[k].cross(corners[(k + 1) % corners.size()]);
    Eigen::Index axis = 0;
    double const largest = normal.cwiseAbs().maxCoeff(&axis);
    if (!(largest > 0.0))
        return false;
    int const u = int(axis + 1) % 3;
    int const v = int(axis + 2) % 3;
    bool const reversed = normal[axis] < 0.0;
    m_points.clear();
    for (Eigen::Vector3d const& corner : corners)
        m_points.emplace_back(corner[u], reversed ? -corner[v] : corner[v]);
    return true;
}

/// Whether every corner turns left and the outline goes round once: no corner would leave the first one's fan. An
/// outline of fewer than five corners that turns one way cannot go round twice (a star needs five).
bool PolygonSplitter::isConvex() const
{
    double turning = 0.0;
    std::size_t const count = m_points.size();
    for (std::size_t k = 0; k < count; ++k)
    {
        Point const& before = m_points[(k + count - 1) % count];
        Point const& at = m_points[k];
        Point const& after = m_points[(k + 1) % count];
        if (cross(before, at, after) < 0.0)
            return false;
        Point const in = at - before;
        Point const out = after - at;
        if (count >= 5)
            turning += std::atan2(in.x() * out.y() - in.y() * out.x(), in.dot(out));
    }
    return count < 5 || std::abs(turning - 2.0 * M_PI) < 1e-6;
}

void PolygonSplitter::fan(std::size_t count)
{
    for (std::size_t k = 1; k + 1 < count; ++k)
        m_triangles.push_back({0, k, k + 1});
}

/// Cuts off, again and again, a corner that turns left and whose triangle holds no other corner (an ear). Where none
/// is left (an outline that crosses itself), the next corner that turns left, or else the first, is cut off.
void PolygonSplitter::cutEars()
{
    m_left.resize(m_points.size());
    std::iota(m_left.begin(), m_left.end(), std::size_t(0));
    auto const turnsLeft = [&](std::size_t at) {
        std::size_t const count = m_left.size();
        return cross(m_points[m_left[(at + count - 1) % count]], m_points[m_left[at]], m_points[m_left[(at + 1) % count]]) > 0.0;
    };
    auto const isEar = [&](std::size_t at) {
        std::size_t const count = m_left.size();
        std::size_t const before = m_left[(at + count - 1) % count], corner = m_left[at], after = m_left[(at + 1) % count];
        Point const &a = m_points[before], &b = m_points[corner], &c = m_points[after];
        if (!turnsLeft(at))
            return false;
        for (std::size_t other : m_left)
            if (other != before && other != corner && other != after && m_points[other] != a && m_points[other] != b && m_points[other] != c
                && liesWithin(m_points[other], a, b, c))
                return false;
        return true;
    };
    std::size_t at = 0;
    while (m_left.size() > 3)
    {
        std::size_t const count = m_left.size();
        std::size_t ear = count;
        for (std::size_t tried = 0; tried < count && ear == count; ++tried)
            if (isEar((at + tried) % count))
                ear = (at + tried) % count;
        if (ear == count)
        {
            ear = 0;
            for (std::size_t k = 0; k < count; ++k)
                if (turnsLeft(k))
                {
                    ear = k;
                    break;
                }
        }
        m_triangles.push_back({m_left[(ear + count - 1) % count], m_left[ear], m_left[(ear + 1) % count]});
        m_left.erase(m_left.begin() + std::ptrdiff_t(ear));
        at = (ear + m_left.size() - 1) % m_left.size();
    }
    m_triangles.push_back({m_left[0], m_left[1], m_left[2]});
}

}    // namespace Ombrelix::IO
