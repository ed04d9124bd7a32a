/*
 * Builds the surfaces of the VRML shapes in their own coordinates, as a list of points and
 * triangles that index into it. The round shapes lay down rings of points with addCircle or by
 * latitude, and addFan and addQuad join them by index, so neighbouring faces share their points.
 * An extrusion first gets axes for each spine point from spineAxes, then sets its cross-section
 * there, joins successive sections and closes the ends with a PolygonSplitter. Placing in the
 * scene is left to the caller, who can ask extrusionSize for a bound on the memory before calling
 * extrusionSurface.
 */
#include "sdk/io/VrmlPrimitives.h"

#include "sdk/io/PolygonTriangles.h"

#include <Eigen/Geometry>

#include <fmt/core.h>

#include <algorithm>
#include <cmath>

namespace Ombrelix::IO {

namespace {

/// Adds a polygon of points of the piece, in order, as triangles around its first corner (the polygons of the round
/// shapes are convex).
void addFan(SurfacePiece& piece, std::vector<std::uint32_t> const& corners)
{
    // n corners give n - 2 triangles. Writing the test as k + 1 < size keeps it correct for an
    // empty list, where size - 1 would wrap round.
    for (std::size_t k = 1; k + 1 < corners.size(); ++k)
        piece.triangles.push_back({corners[0], corners[k], corners[k + 1]});
}

// Cut along the diagonal from a to c, into (a, b, c) and (a, c, d); the order of the corners
// decides which side is the front.
void addQuad(SurfacePiece& piece, std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d)
{
    addFan(piece, {a, b, c, d});
}

/// The points of a circle of `radius` in the plane y = `height`, starting on the z axis, turning towards x.
std::vector<std::uint32_t> addCircle(SurfacePiece& piece, double radius, double height)
{
    // Returns the indices of the new points. Seen from above (+y) they run counter-clockwise, so a
    // fan over them faces up and one over the reversed list faces down.
    std::vector<std::uint32_t> corners;
    for (int step = 0; step < vrmlRoundSteps; ++step)
    {
        double const angle = 2.0 * M_PI * step / vrmlRoundSteps;
        corners.push_back(std::uint32_t(piece.points.size()));
        piece.points.emplace_back(radius * std::sin(angle), height, radius * std::cos(angle));
    }
    return corners;
}

/// The rotation that places the y axis along `direction`.
Eigen::Matrix3d turnedOnto(Eigen::Vector3d const& direction)
{
    return Eigen::Quaterniond::FromTwoVectors(Eigen::Vector3d::UnitY(), direction).toRotationMatrix();
}

// The tolerance grows with the distance from the origin: 1e-12 up to a length of 1, 1e-9 at a
// length of 1000.
bool samePoint(Eigen::Vector3d const& a, Eigen::Vector3d const& b)
{
    return (a - b).norm() <= 1e-12 * std::max(1.0, a.norm());
}

/// The axes of the plane of each spine point (x, y and z as columns), as VRML gives them: y along the spine, z
/// across the turn it makes there (that of the nearest turn where it runs straight, kept on one side), x across both.
/// A spine that runs straight throughout has the axes that turn the y axis onto it.
std::vector<Eigen::Matrix3d> spineAxes(std::vector<Eigen::Vector3d> const& spine)
{
    // Needs at least two points, which extrusionSurface() checks before the call.
    std::size_t const count = spine.size();
    bool const closed = samePoint(spine.front(), spine.back());
    std::vector<Eigen::Vector3d> along(count, Eigen::Vector3d::Zero());
    std::vector<Eigen::Vector3d> across(count, Eigen::Vector3d::Zero());
    for (std::size_t k = 0; k < count; ++k)
    {
        bool const end = k == 0 || k + 1 == count;
        // On a closed spine both ends are one place, so they get the same axes from the neighbours
        // on either side of the seam: in a loop of five points, numbers 1 and 3. Two equal points
        // make no loop, hence the count.
        if (end && closed && count > 2)
        {
            along[k] = spine[1] - spine[count - 2];
            across[k] = (spine[1] - spine[0]).cross(spine[count - 2] - spine[0]);
        }
        else if (k == 0)
            along[k] = spine[1] - spine[0];
        else if (k + 1 == count)
            along[k] = spine[k] - spine[k - 1];
        else
        {
            along[k] = spine[k + 1] - spine[k - 1];
            across[k] = (spine[k + 1] - spine[k]).cross(spine[k - 1] - spine[k]);
        }
    }
    // Written as a negation so that a vector with nan in it also counts as having no direction and
    // is not normalized.
    auto const straight = [](Eigen::Vector3d const& v) { return !(v.norm() > 0.0); };
    std::vector<Eigen::Matrix3d> axes(count);
    auto const firstTurn = std::find_if_not(across.begin(), across.end(), straight);
    // No point has a turn, so the cross products give no z axis. If no step has a length either,
    // the points all coincide and the axes stay unturned.
    if (firstTurn == across.end())
    {
        auto const firstStep = std::find_if_not(along.begin(), along.end(), straight);
        Eigen::Matrix3d const turned = firstStep == along.end() ? Eigen::Matrix3d::Identity() : turnedOnto(firstStep->normalized());
        std::fill(axes.begin(), axes.end(), turned);
        return axes;
    }
    // Starting from the first turn gives the straight points before it the z axis of that turn.
    Eigen::Vector3d lastAcross = firstTurn->normalized();
    Eigen::Vector3d lastAlong = std::find_if_not(along.begin(), along.end(), straight)->normalized();
    for (std::size_t k = 0; k < count; ++k)
    {
        Eigen::Vector3d z = straight(across[k]) ? lastAcross : across[k].normalized();
        // In an S-shaped spine the cross product changes sign between the two bends; without the
        // flip the section would jump half a turn there.
        if (z.dot(lastAcross) < 0.0)
            z = -z;
        // The neighbours of a point coincide where the spine runs back on itself; the last
        // direction is then kept.
        Eigen::Vector3d const y = straight(along[k]) ? lastAlong : along[k].normalized();
        axes[k].col(0) = y.cross(z);
        axes[k].col(1) = y;
        axes[k].col(2) = z;
        lastAcross = z;
        lastAlong = y;
    }
    return axes;
}

}    // namespace

SurfacePiece boxSurface(Eigen::Vector3d const& size)
{
    SurfacePiece piece;
    Eigen::Vector3d const half = size / 2.0;
    // The bits of the number choose the signs of x, y and z: corner 5 is binary 101, so +x, -y,
    // +z. The quads below rely on this numbering and list their corners counter-clockwise as seen
    // from outside.
    for (int corner = 0; corner < 8; ++corner)
        piece.points.emplace_back(corner & 1 ? half.x() : -half.x(), corner & 2 ? half.y() : -half.y(), corner & 4 ? half.z() : -half.z());
    addQuad(piece, 0, 2, 3, 1);    // z-
    addQuad(piece, 4, 5, 7, 6);    // z+
    addQuad(piece, 0, 1, 5, 4);    // y-
    addQuad(piece, 2, 6, 7, 3);    // y+
    addQuad(piece, 0, 4, 6, 2);    // x-
    addQuad(piece, 1, 3, 7, 5);    // x+
    return piece;
}

SurfacePiece coneSurface(double bottomRadius, double height, bool side, bool bottom)
{
    SurfacePiece piece;
    std::vector<std::uint32_t> const circle = addCircle(piece, bottomRadius, -height / 2.0);
    if (side)
    {
        auto const tip = std::uint32_t(piece.points.size());
        piece.points.emplace_back(0.0, height / 2.0, 0.0);
        // The remainder joins the last point of the circle to the first.
        for (int step = 0; step < vrmlRoundSteps; ++step)
            piece.triangles.push_back({tip, circle[std::size_t(step)], circle[std::size_t(step + 1) % circle.size()]});
    }
    // Reversed, so that the base faces down, away from the tip.
    if (bottom)
        addFan(piece, std::vector<std::uint32_t>(circle.rbegin(), circle.rend()));
    return piece;
}

SurfacePiece cylinderSurface(double radius, double height, bool side, bool top, bool bottom)
{
    SurfacePiece piece;
    std::vector<std::uint32_t> const low = addCircle(piece, radius, -height / 2.0);
    std::vector<std::uint32_t> const high = addCircle(piece, radius, height / 2.0);
    if (side)
        for (std::size_t step = 0; step < low.size(); ++step)
        {
            std::size_t const next = (step + 1) % low.size();
            // Low edge first, then the high edge backwards, which turns the front outwards.
            addQuad(piece, low[step], low[next], high[next], high[step]);
        }
    if (top)
        addFan(piece, high);
    if (bottom)
        addFan(piece, std::vector<std::uint32_t>(low.rbegin(), low.rend()));
    return piece;
}

SurfacePiece sphereSurface(double radius)
{
    // Poles on the z axis, the parallels between them evenly apart in latitude, as VTK's sphere source makes them.
    SurfacePiece piece;
    piece.points.emplace_back(0.0, 0.0, radius);
    piece.points.emplace_back(0.0, 0.0, -radius);
    // The poles take the first and last of the vrmlRoundSteps latitudes. With 8 steps there would
    // be 6 parallels of 8 points, 50 points with the poles.
    int const parallels = vrmlRoundSteps - 2;
    for (int parallel = 1; parallel <= parallels; ++parallel)
    {
        // Measured from the pole on +z, not from the equator.
        double const latitude = M_PI * parallel / (vrmlRoundSteps - 1);
        for (int meridian = 0; meridian < vrmlRoundSteps; ++meridian)
        {
            double const longitude = 2.0 * M_PI * meridian / vrmlRoundSteps;
            piece.points.emplace_back(radius * std::sin(latitude) * std::cos(longitude), radius * std::sin(latitude) * std::sin(longitude),
                                      radius * std::cos(latitude));
        }
    }
    // Skips the two poles, counts parallels from 1 and wraps the meridian, so that meridian + 1
    // closes the ring.
    auto const at = [](int parallel, int meridian) { return std::uint32_t(2 + (parallel - 1) * vrmlRoundSteps + meridian % vrmlRoundSteps); };
    for (int meridian = 0; meridian < vrmlRoundSteps; ++meridian)
    {
        piece.triangles.push_back({0, at(1, meridian), at(1, meridian + 1)});
        piece.triangles.push_back({1, at(parallels, meridian + 1), at(parallels, meridian)});
        for (int parallel = 1; parallel < parallels; ++parallel)
            addQuad(piece, at(parallel, meridian), at(parallel + 1, meridian), at(parallel + 1, meridian + 1), at(parallel, meridian + 1));
    }
    return piece;
}

// `heights` must hold xDimension × zDimension values, row by row along x: with xDimension 3 the
// point x = 1, z = 2 takes number 7. They are read without a check here.
SurfacePiece elevationGridSurface(int xDimension, int zDimension, double xSpacing, double zSpacing, std::vector<double> const& heights)
{
    SurfacePiece piece;
    if (xDimension < 2 || zDimension < 2)
        return piece;
    for (int z = 0; z < zDimension; ++z)
        for (int x = 0; x < xDimension; ++x)
            piece.points.emplace_back(x * xSpacing, heights[std::size_t(z) * std::size_t(xDimension) + std::size_t(x)], z * zSpacing);
    auto const at = [xDimension](int x, int z) { return std::uint32_t(z * xDimension + x); };
    for (int z = 0; z + 1 < zDimension; ++z)
        for (int x = 0; x + 1 < xDimension; ++x)
            addQuad(piece, at(x, z), at(x, z + 1), at(x + 1, z + 1), at(x + 1, z));
    return piece;
}

std::array<std::uint64_t, 2> extrusionSize(Extrusion const& extrusion)
{
    std::uint64_t const spine = extrusion.spine.size();
    std::uint64_t const section = extrusion.crossSection.size();
    if (spine < 2 || section < 2)
        return {0, 0};
    // The points are exact, the triangles an upper bound, as each cap has fewer than `section` of
    // them. The default square of 5 points on a spine of 2 gives 10 points and 18 triangles, while
    // 12 are made.
    return {spine * section, 2 * (spine - 1) * (section - 1) + 2 * section};
}

Utils::Expected<SurfacePiece> extrusionSurface(Extrusion const& extrusion)
{
    SurfacePiece piece;
    std::size_t const spine = extrusion.spine.size();
    std::size_t const section = extrusion.crossSection.size();
    if (spine < 2 || section < 2)
        return piece;
    std::vector<Eigen::Matrix3d> const axes = spineAxes(extrusion.spine);
    for (std::size_t k = 0; k < spine; ++k)
    {
        // A list shorter than the spine repeats its last entry, so a single scale or orientation
        // serves every spine point.
        Eigen::Vector2d const scale = extrusion.scales.empty() ? Eigen::Vector2d(1.0, 1.0) : extrusion.scales[std::min(k, extrusion.scales.size() - 1)];
        Eigen::Vector4d const turn =
            extrusion.orientations.empty() ? Eigen::Vector4d(0.0, 0.0, 1.0, 0.0) : extrusion.orientations[std::min(k, extrusion.orientations.size() - 1)];
        Eigen::Matrix3d const turned =
            turn.head<3>().norm() > 0.0 ? Eigen::AngleAxisd(turn[3], turn.head<3>().normalized()).toRotationMatrix() : Eigen::Matrix3d::Identity();
        // The section lies in the plane across the spine, its second coordinate along z. Each
        // point is scaled, turned, set into the axes of its spine point and then moved there, in
        // that order.
        for (Eigen::Vector2d const& point : extrusion.crossSection)
            piece.points.push_back(extrusion.spine[k] + axes[k] * (turned * Eigen::Vector3d(point.x() * scale.x(), 0.0, point.y() * scale.y())));
    }
    // Each spine point owns a run of `section` points, so the point j of run k is found without a
    // table.
    auto const at = [section](std::size_t k, std::size_t j) { return std::uint32_t(k * section + j); };
    for (std::size_t k = 0; k + 1 < spine; ++k)
        for (std::size_t j = 0; j + 1 < section; ++j)
            addQuad(piece, at(k, j), at(k + 1, j), at(k + 1, j + 1), at(k, j + 1));
    // A closed cross-section repeats its first point last; the cap has it once.
    std::size_t const capCorners = extrusion.crossSection.front() == extrusion.crossSection.back() ? section - 1 : section;
    PolygonSplitter splitter;
    for (std::size_t const k : {std::size_t(0), spine - 1})
    {
        // Fewer than three corners enclose no area, so an open section of two points stays a sheet
        // without caps.
        if (!(k == 0 ? extrusion.beginCap : extrusion.endCap) || capCorners < 3)
            continue;
        std::vector<Eigen::Vector3d> corners;
        for (std::size_t j = 0; j < capCorners; ++j)
            corners.push_back(piece.points[at(k, j)]);
        auto const* triangles = splitter.split(corners);
        if (!triangles)
            return Utils::makeUnexpected(fmt::format("An Extrusion's cap of {} corners is not convex, and such a polygon may have at most {}", capCorners,
                                                     maxConcaveCorners));
        // The splitter's indices count the cap's corners, which are the first points of run k.
        for (auto const& [a, b, c] : *triangles)
            piece.triangles.push_back({at(k, a), at(k, b), at(k, c)});
    }
    return piece;
}

}    // namespace Ombrelix::IO
