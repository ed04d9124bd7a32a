/*
 * Converts boxes between world corners and a frame's pixel grid. `followsWorldAxes` decides which
 * order of corners counts: the world's on a grid along the world's axes, otherwise the grid's own,
 * found by mapping the corners to pixels.
 */
#include "sdk/image/GridBox.h"

#include "sdk/image/SharedImage.h"

#include <Eigen/Geometry>

#include <limits>

namespace Ombrelix::GridBox {

PixelRange pixelRange(SharedImage const& frame, Geometry::AlignedBox const& box)
{
    Eigen::Vector3d const a = frame.worldToPixel(box.corner());
    Eigen::Vector3d const b = frame.worldToPixel(box.oppositeCorner());
    return {a.cwiseMin(b), a.cwiseMax(b)};
}

Geometry::AlignedBox fromPixels(SharedImage const& frame, Eigen::Vector3d const& a, Eigen::Vector3d const& b)
{
    Eigen::Vector3d const low = frame.pixelToWorld(a.cwiseMin(b));
    Eigen::Vector3d const high = frame.pixelToWorld(a.cwiseMax(b));
    // A flipped axis reverses the order: with x = -pixel, pixels 2 and 5 land at -2 and -5, so the
    // world corners are sorted again.
    if (followsWorldAxes(frame.matrix()))
        return {low.cwiseMin(high), low.cwiseMax(high)};
    return {low, high};
}

Geometry::AlignedBox normalized(SharedImage const& frame, Geometry::AlignedBox const& box)
{
    if (followsWorldAxes(frame.matrix()))
        return {box.min(), box.max()};
    Eigen::Vector3d const a = frame.worldToPixel(box.corner());
    Eigen::Vector3d const b = frame.worldToPixel(box.oppositeCorner());
    // Corners already in order are returned untouched, which spares them the rounding of a trip
    // through pixel coordinates and keeps repeated calls stable.
    if ((a.array() <= b.array()).all())
        return box;
    return fromPixels(frame, a, b);
}

Geometry::AlignedBox worldBounds(SharedImage const& frame, Geometry::AlignedBox const& box)
{
    if (followsWorldAxes(frame.matrix()))
        return {box.min(), box.max()};
    PixelRange const range = pixelRange(frame, box);
    Eigen::Vector3d low = Eigen::Vector3d::Constant(std::numeric_limits<double>::infinity());
    Eigen::Vector3d high = -low;
    // The bits of `index` choose the corner: 5 is binary 101, thus high on axes 0 and 2 and low on
    // axis 1.
    for (int index = 0; index < 8; ++index)
    {
        Eigen::Vector3d pixel;
        for (int axis = 0; axis < 3; ++axis)
            pixel[axis] = (index >> axis) & 1 ? range.high[axis] : range.low[axis];
        Eigen::Vector3d const world = frame.pixelToWorld(pixel);
        low = low.cwiseMin(world);
        high = high.cwiseMax(world);
    }
    return {low, high};
}

int axisAcross(Eigen::Matrix3d const& axes, Eigen::Vector3d const& normal)
{
    if (normal.norm() == 0.0)
        return -1;
    for (int axis = 0; axis < 3; ++axis)
    {
        Eigen::Vector3d const faceNormal = axes.col((axis + 1) % 3).cross(axes.col((axis + 2) % 3));
        // The cross product's length is the product of both lengths times the sine of the angle,
        // so the tolerance is independent of scale, and an opposite normal fits too.
        if (faceNormal.norm() > 0.0 && faceNormal.cross(normal).norm() <= 1e-9 * faceNormal.norm() * normal.norm())
            return axis;
    }
    return -1;
}

bool followsWorldAxes(Eigen::Matrix4d const& matrix)
{
    for (int axis = 0; axis < 3; ++axis)
    {
        Eigen::Vector3d const direction = matrix.block<3, 1>(0, axis);
        // The comparison with zero is exact: a tiny rounding residue in a second component already
        // makes the grid count as oblique.
        if ((direction.array() != 0.0).count() != 1)
            return false;
    }
    return true;
}

}    // namespace Ombrelix::GridBox
