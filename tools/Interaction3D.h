#pragma once

#include "sdk/core/Signal.h"
#include "sdk/view/DefaultEventHandlers.h"
#include "sdk/view/ImageView3D.h"

namespace Ombrelix {

/// The annotation screen's mouse handling of the volume view: the default camera dragging with the screen's
/// bindings, a double-click that asks to centre the slice views on the first surface under the pointer, and the
/// menu's "Reset" redirected to the screen's own reset. Gives the view reset typed access to the camera.
class Interaction3D : public GUI::VolumeViewDefaultEventHandler
{
public:
    explicit Interaction3D(GUI::VolumeView& view);

    GUI::EventResult handleMouseEvent(GUI::MouseEvent const& event) override;
    GUI::EventResult handleContextMenuEvent(GUI::ContextMenuEvent const& event) override;

    Eigen::Matrix4d matrix() const { return m_view.matrix(); }
    /// Sets the camera exactly: what the user turned or moved before no longer counts.
    void setMatrix(Eigen::Matrix4d const& matrix);
    /// The point the camera turns about.
    void setInteractionCenter(Eigen::Vector3d const& point) { cameraNavigation().setRotationCenter(point); }

    SignalImpl<false> resetRequested;
    SignalImpl<false, Eigen::Vector3d> centerRequested;

private:
    GlVolumeView& m_view;
};

}    // namespace Ombrelix
