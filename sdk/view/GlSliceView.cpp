/*
 * Shows image sets on a plane, with one world-per-pixel factor driving both the projection and the
 * mapping from window to world. Those two must agree on centre, scale and flip, or picking would
 * miss what is drawn. The setters and the slice's changed signal call refresh, while
 * updateViewState and renderContent read the current values. A fitted extent overrides the stored
 * scale and is evaluated anew against the view's size at each query.
 */
#include "sdk/view/GlSliceView.h"

#include "sdk/image/Deformation.h"
#include "sdk/image/DisplayOptions.h"
#include "sdk/image/GreyScale.h"
#include "sdk/image/LabelDataComponent.h"
#include "sdk/image/Mask.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/view/SlicePasses.h"

#include <Eigen/LU>

#include <algorithm>

namespace Ombrelix {

namespace {

// Maps the given box to the range -1 to 1 on each axis. With left -100 and right 100, x = 50 lands
// at 0.5.
Eigen::Matrix4d orthographic(double left, double right, double bottom, double top, double nearPlane, double farPlane)
{
    Eigen::Matrix4d m = Eigen::Matrix4d::Zero();
    m(0, 0) = 2.0 / (right - left);
    m(1, 1) = 2.0 / (top - bottom);
    m(2, 2) = -2.0 / (farPlane - nearPlane);
    m(0, 3) = -(right + left) / (right - left);
    m(1, 3) = -(top + bottom) / (top - bottom);
    m(2, 3) = -(farPlane + nearPlane) / (farPlane - nearPlane);
    m(3, 3) = 1.0;
    return m;
}

// Depth range around the plane, so that objects off the plane still draw.
double const depthRange = 1.0e5;

}    // namespace

GlSliceView::GlSliceView(Slice::AnatomicalPlane plane, bool volumeSlice) : m_slice(plane, volumeSlice)
{
    // Slices are set through glSlice(), which knows nothing of the view; this connection is what
    // makes such a change redraw it.
    m_slice.changed.connect([this] { refresh(); });
}

GlSliceView::~GlSliceView() = default;

double GlSliceView::scale() const
{
    if (!m_fitted || width() <= 0 || height() <= 0)
        return m_scale;
    // The tighter direction decides: an extent of 200 x 100 in a 400 x 400 view gives max(0.5,
    // 0.25) = 0.5, then 0.55 with the margin.
    double const fit = std::max(m_fitted->x() / width(), m_fitted->y() / height());
    return fit > 0.0 ? 1.1 * fit : 1.0;
}

void GlSliceView::setScale(double scale)
{
    if (scale > 0.0)
        m_scale = scale;
    // The fit ends even if the value was rejected; the last stored scale then applies.
    m_fitted.reset();
    refresh();
}

void GlSliceView::fitExtent(Eigen::Vector2d const& extent)
{
    // Before the view has a size the fit waits for it; the scale set so far stands in until then.
    m_fitted = extent;
    refresh();
}

void GlSliceView::setZoom(double zoom)
{
    // worldPerPixel divides by the zoom, so zero must not get in.
    if (zoom > 0.0)
        m_zoom = zoom;
    refresh();
}

void GlSliceView::setFlipY(bool flip)
{
    m_flipY = flip;
    refresh();
}

void GlSliceView::setInterpolationMode(int mode)
{
    m_interpolation = mode == 0 ? Interpolation::Nearest : (mode == 2 ? Interpolation::Cubic : Interpolation::Linear);
    refresh();
}

Eigen::Matrix4d GlSliceView::windowToWorld() const
{
    Slice const& slice = m_slice.slice();
    double const k = worldPerPixel();
    double const flip = upsideDown() ? -1.0 : 1.0;
    Eigen::Vector4i const& rect = viewport();
    Eigen::Vector2d const middle(rect[0] + rect[2] / 2.0, rect[1] + rect[3] / 2.0);
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.block<3, 1>(0, 0) = k * slice.xAxis();
    // Window y grows downwards while the slice's y axis points up, hence the minus sign; flip
    // reverses it again.
    m.block<3, 1>(0, 1) = -k * flip * slice.yAxis();
    // Window depth has no effect, which also makes the matrix singular: it cannot be inverted to
    // get from world to window.
    m.block<3, 1>(0, 2).setZero();
    // Chosen so that the viewport's middle hits the slice centre. For a 400 x 300 viewport at the
    // origin and k = 0.5, window (0, 0) lies 100 units against x and 75 along y from it,
    // unflipped.
    m.block<3, 1>(0, 3) = slice.center() - middle.x() * k * slice.xAxis() + middle.y() * k * flip * slice.yAxis();
    return m;
}

Eigen::Vector3d GlSliceView::worldAt(Eigen::Vector2d const& window) const
{
    return (windowToWorld() * Eigen::Vector4d(window.x(), window.y(), 0.0, 1.0)).head<3>();
}

void GlSliceView::updateViewState(GL::ViewState& state)
{
    // At least one pixel is assumed, since an empty viewport would make the projection divide by
    // zero.
    double const halfWidth = std::max(state.viewport[2], 1) / 2.0 * worldPerPixel();
    double const halfHeight = std::max(state.viewport[3], 1) / 2.0 * worldPerPixel();
    // A negative top swaps the projection's upper and lower edges, which mirrors the picture
    // vertically.
    double const top = upsideDown() ? -halfHeight : halfHeight;
    state.projection = orthographic(-halfWidth, halfWidth, -top, top, -depthRange, depthRange);
    state.modelView = m_slice.slice().pose().inverse();
}

// Runs two passes over the sets, intensities before labels, so that labels end up on top whatever
// the order of the sets.
void GlSliceView::renderContent()
{
    bool first = true;
    for (SharedImageSet* set : images())
    {
        std::shared_ptr<SharedImage> const frame = set->getShared(-1);
        if (!frame || set->modality() == Data::Modality::Label)
            continue;
        SlicePasses::ValueOptions options;
        if (auto const* display = set->components().get<DisplayOptions2d>())
        {
            options.level = display->level();
            options.window = display->window();
            options.alpha = display->alpha();
            auto const* cropping = dynamic_cast<CroppingMask const*>(frame->mask().get());
            if (display->maskingMode() > 1 && cropping)
            {
                Eigen::Vector3i lower;
                Eigen::Vector3i upper;
                cropping->border(lower, upper);
                options.masked = true;
                options.maskFirst = lower;
                // The border counts voxels cut from each side, and the last index is inclusive:
                // 100 voxels with an upper border of 10 end at 89.
                options.maskLast = frame->descriptor().dimensions() - Eigen::Vector3i::Ones() - upper;
                options.maskColour = display->maskingColor();
            }
        }
        options.highValuesDark = showsHighValuesDark(*set);
        options.linear = m_interpolation != Interpolation::Nearest;
        // The first frame actually drawn replaces, later ones add to it. Skipped sets do not count
        // as first.
        options.additive = !first;
        SlicePasses::drawValues(*this, *frame, options);
        first = false;
    }
    for (SharedImageSet* set : images())
    {
        std::shared_ptr<SharedImage> const frame = set->getShared(-1);
        if (!frame || set->modality() != Data::Modality::Label)
            continue;
        auto const* display = set->components().get<DisplayOptions2d>();
        // Held in a local so that the displacement field passed by address stays alive during the
        // call.
        std::shared_ptr<Deformation> const deformation = frameDeformation(*set, -1);
        SlicePasses::drawLabels(*this, *frame, set->components().get<LabelDataComponent>(), display ? display->alpha() : 1.0,
                                deformation ? &deformation->displacementField() : nullptr);
    }
}

}    // namespace Ombrelix
