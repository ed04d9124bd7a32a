#pragma once

#include <Eigen/Core>

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

namespace Ombrelix::IO {

/// The most corners of a polygon that is not convex: splitting one takes time that grows with the square of its corners.
inline constexpr std::size_t maxConcaveCorners = 10000;

/// The triangles that cover a polygon within its outline, as positions in `corners` (its corners in order). A convex
/// polygon is split around its first corner; any other by cutting off its ears one by one in the plane it lies in most
/// nearly, so that a concave polygon gives no triangle outside it. Fewer than three corners give none; none (no value)
/// for a polygon that is not convex with more than `maxConcaveCorners` corners.
std::optional<std::vector<std::array<std::size_t, 3>>> polygonTriangles(std::vector<Eigen::Vector3d> const& corners);

}    // namespace Ombrelix::IO
