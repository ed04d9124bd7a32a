#pragma once

#include "sdk/core/Expected.h"

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <vector>

namespace Ombrelix::IO {

/// Triangles of one geometry node of a VRML scene in the node's own coordinates.
struct SurfacePiece
{
    std::vector<Eigen::Vector3d> points;
    std::vector<std::array<std::uint32_t, 3>> triangles;
};

/// The corners of the circles of cones and cylinders, and the meridians and parallels of spheres (those of VTK's
/// reader of VRML, so that the same file gives the same triangles).
inline constexpr int vrmlRoundSteps = 12;

/// A box of `size` around the origin.
SurfacePiece boxSurface(Eigen::Vector3d const& size);
/// A cone along the y axis, its tip at height / 2, its bottom a circle of `bottomRadius` at -height / 2.
SurfacePiece coneSurface(double bottomRadius, double height, bool side, bool bottom);
/// A cylinder along the y axis from -height / 2 to height / 2.
SurfacePiece cylinderSurface(double radius, double height, bool side, bool top, bool bottom);
/// A sphere around the origin.
SurfacePiece sphereSurface(double radius);

/// A grid of `xDimension` × `zDimension` heights (x fastest), `xSpacing` and `zSpacing` apart, in the plane y = 0.
/// `heights` holds one for each point of the grid.
SurfacePiece elevationGridSurface(int xDimension, int zDimension, double xSpacing, double zSpacing, std::vector<double> const& heights);

/// A VRML Extrusion: the cross-section (points in x and z) scaled (`scales`, x and z, one or one for each spine
/// point), turned (`orientations`, axis and angle, likewise) and placed along the spine in the plane that the spine
/// gives each of its points, with its caps. Cross-section points and spine points are given as such, not flattened.
struct Extrusion
{
    std::vector<Eigen::Vector3d> spine;
    std::vector<Eigen::Vector2d> crossSection;
    std::vector<Eigen::Vector2d> scales;
    std::vector<Eigen::Vector4d> orientations;
    bool beginCap = true;
    bool endCap = true;
};

/// The points and the most triangles of the extrusion's surface, to be charged before it is made.
std::array<std::uint64_t, 2> extrusionSize(Extrusion const& extrusion);

/// The extrusion's surface, its caps split within their outline; fails naming a cap too large to split
/// (`PolygonSplitter`).
Utils::Expected<SurfacePiece> extrusionSurface(Extrusion const& extrusion);

}    // namespace Ombrelix::IO
