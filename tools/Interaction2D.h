#pragma once

#include "sdk/core/Signal.h"
#include "sdk/image/Slice.h"
#include "sdk/view/DefaultEventHandlers.h"
#include "sdk/view/ImageView2D.h"

namespace Ombrelix {

/// The annotation screen's mouse handling of a slice view: the default dragging with the screen's bindings, a
/// double-click that asks to centre every slice view on the clicked point, and the menu's "Reset" redirected to the
/// screen's own reset. Gives the view reset typed access to the slice, zoom and scale.
class Interaction2D : public GUI::SliceViewDefaultEventHandler
{
public:
    explicit Interaction2D(GUI::SliceView& view);

    GUI::EventResult handleMouseEvent(GUI::MouseEvent const& event) override;
    GUI::EventResult handleContextMenuEvent(GUI::ContextMenuEvent const& event) override;

    Slice slice() const { return m_glSlice.slice(); }
    /// The view's standard plane through the origin.
    Slice originalSlice() const { return Slice(m_glSlice.plane()); }
    void setSlice(Slice const& slice) { m_glSlice.setSlice(slice); }
    Eigen::Vector3d center() const { return slice().center(); }
    void setCenter(Eigen::Vector3d const& point);
    double scale() const { return m_view.scale(); }
    double zoom() const { return m_view.zoom(); }
    void setScale(double scale) { m_view.setScale(scale); }
    void setZoom(double zoom) { m_view.setZoom(zoom); }
    int width() const { return m_view.width(); }
    int height() const { return m_view.height(); }

    SignalImpl<false> resetRequested;
    SignalImpl<false, Eigen::Vector3d> centerRequested;

private:
    GlSliceView& m_view;
    GlSlice& m_glSlice;
};

}    // namespace Ombrelix
