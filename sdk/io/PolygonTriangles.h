#pragma once

#include <Eigen/Core>

#include <array>
#include <cstddef>
#include <vector>

namespace Ombrelix::IO {

/// The most corners of a polygon that is not convex: splitting one takes time that grows with the square of its corners.
inline constexpr std::size_t maxConcaveCorners = 10000;

/// Splits polygons into triangles that cover them within their outline. A convex polygon is split around its first
/// corner; any other by cutting off its ears one by one in the plane it lies in most nearly, so that a concave polygon
/// gives no triangle outside it. Keeps its working memory from one polygon to the next (a mesh has millions).
class PolygonSplitter
{
public:
    using Triangles = std::vector<std::array<std::size_t, 3>>;

    /// The triangles of the polygon of `corners` (in order), as positions in `corners`, until the next call. Fewer
    /// than three corners give none; null for a polygon that is not convex with more than `maxConcaveCorners` corners.
    Triangles const* split(std::vector<Eigen::Vector3d> const& corners);

private:
    bool flatten(std::vector<Eigen::Vector3d> const& corners);
    bool isConvex() const;
    void fan(std::size_t count);
    void cutEars();

    /// The corners in the plane of the polygon, running counter-clockwise.
    std::vector<Eigen::Vector2d> m_points;
    /// The corners not yet cut off, while ears are cut.
    std::vector<std::size_t> m_left;
    Triangles m_triangles;
};

}    // namespace Ombrelix::IO
