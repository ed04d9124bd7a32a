/*
 * Shows slices of images in a 2D view and keeps the views of a group on a common cursor. The
 * geometry rests on planes written as a normal and an offset (normal dot centre): stepping,
 * clamping to the data, intersection lines and the cursor all compute with these. The first
 * intensity image sets the frame of reference, or the first label map when there is none.
 * ViewGroup::centerAt moves the planes and passes each through its view's keptWithinData, while
 * intersectionCenter recovers the cursor from the planes themselves, so no cursor position is
 * stored.
 */
#include "sdk/view/ImageView2D.h"

#include "sdk/gl/InstanceManager.h"
#include "sdk/gl/LineRenderer.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/view/DefaultEventHandlers.h"

#include <Eigen/Dense>

#include <algorithm>
#include <array>
#include <limits>

namespace Ombrelix {

namespace {

/// The eight corners of a frame's voxel box in world coordinates.
std::array<Eigen::Vector3d, 8> corners(SharedImage const& frame)
{
    // Voxel centres lie at whole indices, so the box reaches half a voxel beyond them: 10 voxels
    // span -0.5 to 9.5.
    Eigen::Vector3d const last = frame.descriptor().dimensions().cast<double>().array() - 0.5;
    std::array<Eigen::Vector3d, 8> points;
    // Bits 0, 1 and 2 of i choose the low or high end along x, y and z; i = 5 is high x, low y,
    // high z.
    for (int i = 0; i < 8; ++i)
        points[std::size_t(i)] = frame.pixelToWorld({i & 1 ? last.x() : -0.5, i & 2 ? last.y() : -0.5, i & 4 ? last.z() : -0.5});
    return points;
}

}    // namespace

ImageView2D::ImageView2D(std::string name, Slice::AnatomicalPlane plane, bool volumeSlice)
    : View(std::move(name)), m_view(plane, volumeSlice)
{
    // Changes to the slice view's settings cause a redraw through this connection.
    m_view.changed.connect(this, [this] { update(); });
    addEventHandler(std::make_unique<GUI::SliceViewDefaultEventHandler>(*this));
}

ImageView2D::~ImageView2D() = default;

void ImageView2D::setShowIntersectionLines(bool show)
{
    m_showIntersectionLines = show;
    update();
}

double ImageView2D::sliceStep() const
{
    SharedImageSet* const image = m_view.firstIntensityImage() ? m_view.firstIntensityImage() : m_view.firstLabelMap();
    SharedImage* const frame = image ? image->get(-1) : nullptr;
    if (!frame)
        return 1.0;
    // The normal in the image's axes, in voxels per world unit.
    Eigen::Vector3d const normal = frame->matrix().block<3, 3>(0, 0).inverse() * m_view.glSlice().slice().normal();
    // The axis along which the normal crosses voxels fastest sets the step. A normal along an axis
    // with 3 mm spacing crosses 1/3 voxel per mm, a step of 3; one halfway between two axes of 1
    // mm spacing crosses 0.707, a step of about 1.41.
    double const voxelsPerUnit = normal.cwiseAbs().cwiseQuotient(frame->descriptor().spacing()).maxCoeff();
    return voxelsPerUnit > 0.0 ? 1.0 / voxelsPerUnit : 1.0;
}

Slice ImageView2D::keptWithinData(Slice slice) const
{
    SharedImageSet* const image = m_view.firstIntensityImage() ? m_view.firstIntensityImage() : m_view.firstLabelMap();
    SharedImage* const frame = image ? image->get(-1) : nullptr;
    if (!frame)
        return slice;
    // The planes through the corner voxels' centres bound the planes that meet a voxel centre.
    Eigen::Vector3d const last = frame->descriptor().dimensions().cast<double>().array() - 1.0;
    double lowest = std::numeric_limits<double>::max();
    double highest = std::numeric_limits<double>::lowest();
    for (int i = 0; i < 8; ++i)
    {
        // Offsets along the normal are linear over the box, so its corners give the extremes for
        // oblique planes too.
        double const offset = slice.normal().dot(frame->pixelToWorld({i & 1 ? last.x() : 0.0, i & 2 ? last.y() : 0.0, i & 4 ? last.z() : 0.0}));
        lowest = std::min(lowest, offset);
        highest = std::max(highest, offset);
    }
    double const offset = slice.normal().dot(slice.center());
    double const kept = std::clamp(offset, lowest, highest);
    // Moves along the normal only, so the position within the plane is kept. With data from 0 to
    // 90, a plane at offset 100 moves by -10, and one at 50 stays where it is.
    slice.setCenter(slice.center() + (kept - offset) * slice.normal());
    return slice;
}

// Without a frame the view still gets the default slice of its current plane and zoom 1, but no
// extent is fitted.
void ImageView2D::reset()
{
    SharedImageSet* const image = m_view.firstIntensityImage() ? m_view.firstIntensityImage() : m_view.firstLabelMap();
    SharedImage* const frame = image ? image->get(-1) : nullptr;
    Slice slice(m_view.glSlice().plane());
    if (frame)
    {
        std::array<Eigen::Vector3d, 8> const box = corners(*frame);
        Eigen::Vector3d centre = Eigen::Vector3d::Zero();
        for (Eigen::Vector3d const& corner : box)
            centre += corner / 8.0;
        slice.setCenter(centre);
        // Bounds start inverted, so the first corner replaces both. Projecting all eight corners
        // onto the plane's axes fits rotated images as well.
        Eigen::Vector2d low = Eigen::Vector2d::Constant(1e300);
        Eigen::Vector2d high = -low;
        for (Eigen::Vector3d const& corner : box)
        {
            Eigen::Vector2d const inPlane(slice.xAxis().dot(corner), slice.yAxis().dot(corner));
            low = low.cwiseMin(inPlane);
            high = high.cwiseMax(inPlane);
        }
        Eigen::Vector2d const extent = high - low;
        slice.setExtent(extent);
        m_view.fitExtent(extent);
    }
    m_view.setZoom(1.0);
    m_view.glSlice().setSlice(slice);
}

void ImageView2D::renderDecorations()
{
    auto* const lines = GL::InstanceManagerBase::lookup<GL::LineRenderer>();
    if (!m_showIntersectionLines || !m_group || !lines)
        return;
    Slice const& own = m_view.glSlice().slice();
    // Width plus height is at least the view's diagonal, so the line runs past both edges. For 800
    // x 600 pixels at 0.5 units each, reach is 1400 while the diagonal is 500.
    double const reach = 2.0 * m_view.worldPerPixel() * (m_view.width() + m_view.height());
    for (ImageView2D* other : m_group->views())
    {
        if (other == this)
            continue;
        Slice const& theirs = other->sliceView().glSlice().slice();
        Eigen::Vector3d const direction = own.normal().cross(theirs.normal());
        // The squared length nears zero for parallel planes, which share no single line; the
        // division below would blow up.
        if (direction.squaredNorm() < 1e-12)
            continue;
        // The point of both planes closest to the origin.
        double const h1 = own.normal().dot(own.center());
        double const h2 = theirs.normal().dot(theirs.center());
        // Solves both plane equations with no component along the line. For normals x and y with
        // offsets 5 and 7, direction is z and the point is (5, 7, 0).
        Eigen::Vector3d const point = (h1 * theirs.normal().cross(direction) + h2 * direction.cross(own.normal())) / direction.squaredNorm();
        Eigen::Vector3d const along = direction.normalized();
        // Slides the point along the line to the spot nearest this view's centre; otherwise a view
        // far from the origin could lie beyond the segment's ends.
        Eigen::Vector3d const middle = point + along * along.dot(own.center() - point);
        lines->renderLines({middle - reach * along, middle + reach * along}, GL::LineRenderer::Options(other->colour(), 1.0),
                           m_view.viewState());
    }
}

void ViewGroup::setVisibleData(DataList const& data)
{
    for (ImageView2D* view : m_views)
        view->setVisibleData(data);
}

std::optional<Eigen::Vector3d> ViewGroup::intersectionCenter() const
{
    if (m_views.size() < 3)
        return std::nullopt;
    Eigen::Matrix3d normals;
    Eigen::Vector3d offsets;
    for (int i = 0; i < 3; ++i)
    {
        Slice const& slice = m_views[std::size_t(i)]->sliceView().glSlice().slice();
        normals.row(i) = slice.normal().transpose();
        offsets[i] = slice.normal().dot(slice.center());
    }
    // Each row states normal dot point = offset. Normals x, y, z with offsets 10, 20, 30 give (10,
    // 20, 30); two parallel planes make the matrix singular.
    Eigen::FullPivLU<Eigen::Matrix3d> const solver(normals);
    if (!solver.isInvertible())
        return std::nullopt;
    return Eigen::Vector3d(solver.solve(offsets));
}

void ViewGroup::centerAt(Eigen::Vector3d const& point, ImageView2D const* originator)
{
    for (ImageView2D* view : m_views)
    {
        GlSlice& glSlice = view->sliceView().glSlice();
        Slice slice = glSlice.slice();
        // With a z normal, centre (1, 2, 3) and point (7, 8, 9), the originator goes to (1, 2, 9)
        // and its picture does not slide sideways.
        if (view == originator)
            slice.setCenter(slice.center() + slice.normal() * slice.distance(point));
        else
            slice.setCenter(point);
        // Clamping comes last, so for a point outside the data the planes need not meet at that
        // point.
        glSlice.setSlice(view->keptWithinData(slice));
    }
}

}    // namespace Ombrelix
