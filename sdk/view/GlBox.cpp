/*
 * Works out a box's corners in world space from its centre, size and matrix, and draws it in one
 * of two ways. A view that looks flat across one axis gets a single outline, shifted into the
 * slice plane where the grid is sheared; any other view gets all the edges. The outlines, edges
 * and bounds are computed from the corners at each call, so no cached geometry can go stale.
 */
#include "sdk/view/GlBox.h"

#include "sdk/gl/InstanceManager.h"
#include "sdk/gl/LineRenderer.h"
#include "sdk/image/GridBox.h"
#include "sdk/image/SharedImage.h"
#include "sdk/view/GlSliceView.h"
#include "sdk/view/GlView.h"

namespace Ombrelix {

void GlBox::setCenter(Eigen::Vector3d const& center)
{
    if (center == m_center)
        return;
    m_center = center;
    changed.emitSignal();
}

void GlBox::setSize(Eigen::Vector3d const& size)
{
    if (size.cwiseAbs() == m_size)
        return;
    m_size = size.cwiseAbs();
    changed.emitSignal();
}

Eigen::Vector3d GlBox::corner(int index) const
{
    // With centre 0 and size (2, 4, 6), index 5 has bits 1 and 4 set and gives (1, -2, 3) before
    // the matrix is applied.
    Eigen::Vector3d const sign((index & 1) ? 0.5 : -0.5, (index & 2) ? 0.5 : -0.5, (index & 4) ? 0.5 : -0.5);
    Eigen::Vector3d const local = m_center + sign.cwiseProduct(m_size);
    return (matrix() * local.homogeneous()).head<3>();
}

std::vector<Eigen::Vector3d> GlBox::edges() const
{
    std::vector<Eigen::Vector3d> points;
    // Eight corners with three bits each, taken only where the bit is clear, so each edge comes
    // once: 12 edges, 24 points.
    points.reserve(24);
    // Each edge joins two corners whose indices differ in one bit.
    for (int from = 0; from < 8; ++from)
        for (int bit : {1, 2, 4})
            if (!(from & bit))
            {
                points.push_back(corner(from));
                points.push_back(corner(from | bit));
            }
    return points;
}

GL::Outline GlBox::faceOutline(int axis) const
{
    // The sides run to the corners one bit away along the other two axes: 2 and 4 for axis 0, 1
    // and 4 for axis 1, 1 and 2 for axis 2.
    int const side = axis == 0 ? 2 : 1;
    int const otherSide = axis == 2 ? 2 : 4;
    Eigen::Vector3d const origin = corner(0);
    return {origin, corner(side) - origin, corner(otherSide) - origin, m_colour.homogeneous(), m_lineWidth};
}

int GlBox::axisSeenAlong(GL::ViewState const& view) const
{
    Eigen::Matrix4d const toClip = view.modelViewProjection();
    // Any other last row makes w vary with the point, so no single viewing direction holds for the
    // whole picture.
    if (view.projection.row(3) != Eigen::RowVector4d(0.0, 0.0, 0.0, 1.0))
        return -1;
    // The direction whose points all land on one pixel.
    Eigen::Vector3d const seen = toClip.block<1, 3>(0, 0).transpose().cross(toClip.block<1, 3>(1, 0).transpose());
    // The cross product is perpendicular to the clip x and y rows, so a step along it changes
    // neither.
    return axisAcross(seen);
}

int GlBox::axisAcross(Eigen::Vector3d const& normal) const
{
    return GridBox::axisAcross(matrix().topLeftCorner<3, 3>(), normal);
}

void GlBox::placeOnGrid(SharedImage const& frame, Eigen::Vector3d const& a, Eigen::Vector3d const& b, bool flat)
{
    Eigen::Vector3d const spacing = frame.descriptor().spacing();
    Eigen::Vector3d const low = frame.worldToPixel(a).cwiseProduct(spacing);
    Eigen::Vector3d const high = frame.worldToPixel(b).cwiseProduct(spacing);
    Eigen::Vector3d size = (high - low).cwiseAbs();
    if (flat)
        size.z() = 1.0;
    // The matrix goes first, so listeners to `changed` find it in place; the signal from setSize
    // can still come with the old centre.
    setMatrix(frame.matrix());
    setSize(size);
    setCenter((low + high) / 2.0);
}

std::optional<std::pair<Eigen::Vector3d, Eigen::Vector3d>> GlBox::sectionPlane(int axis, GlView const& view) const
{
    auto const* slices = dynamic_cast<GlSliceView const*>(&view);
    if (!slices || axis < 0 || axis > 2)
        return std::nullopt;
    Slice const& slice = slices->glSlice().slice();
    Eigen::Vector3d const direction = matrix().block<3, 1>(0, axis);
    Eigen::Vector3d const normal = slice.normal();
    // The cross product's length grows with both vectors, so scaling the limit by their norms
    // makes this a test of the angle alone, whatever the voxel spacing.
    if (direction.cross(normal).norm() <= 1e-9 * direction.norm() * normal.norm())
        return std::nullopt;
    return std::make_pair(slice.center(), normal);
}

std::optional<double> GlBox::sectionDepth(int axis, GlView const& view) const
{
    std::optional<std::pair<Eigen::Vector3d, Eigen::Vector3d>> const plane = sectionPlane(axis, view);
    if (!plane)
        return std::nullopt;
    return plane->second.dot(plane->first);
}

Eigen::Vector3d GlBox::alongAxisInto(Eigen::Vector3d const& point, int axis, Eigen::Vector3d const& planePoint,
                                     Eigen::Vector3d const& normal) const
{
    Eigen::Vector3d const direction = matrix().block<3, 1>(0, axis);
    double const along = normal.dot(direction);
    if (along == 0.0)
        return point;
    // With direction (1, 0, 1), normal (0, 0, 1) and a plane at z = 5, the origin moves to (5, 0,
    // 5): the sideways 5 is the shift a sheared box shows.
    return point + direction * (normal.dot(planePoint - point) / along);
}

GL::Outline GlBox::outlineSeenIn(int axis, GlView const& view) const
{
    GL::Outline outline = faceOutline(axis);
    // Only the corner moves; the face's sides keep their directions and lengths.
    if (std::optional<std::pair<Eigen::Vector3d, Eigen::Vector3d>> const plane = sectionPlane(axis, view))
        outline.corner = alongAxisInto(outline.corner, axis, plane->first, plane->second);
    return outline;
}

void GlBox::draw(GlView const& view)
{
    auto* const lines = GL::InstanceManagerBase::lookup<GL::LineRenderer>();
    if (!lines)
        return;
    int const axis = axisSeenAlong(view.viewState());
    if (axis >= 0)
        lines->renderOutlines({outlineSeenIn(axis, view)}, view.viewState());
    else
        lines->renderLines(edges(), GL::LineRenderer::Options(m_colour, m_lineWidth), view.viewState());
}

Geometry::AlignedBox GlBox::bounds() const
{
    // Corner 0 need not be the lowest in the world, as the matrix may turn or mirror the box, so
    // all eight are compared.
    Eigen::Vector3d low = corner(0);
    Eigen::Vector3d high = low;
    for (int i = 1; i < 8; ++i)
    {
        low = low.cwiseMin(corner(i));
        high = high.cwiseMax(corner(i));
    }
    return {low, high};
}

}    // namespace Ombrelix
