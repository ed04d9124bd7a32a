#include "tools/Interaction2D.h"
#include "tools/Interaction3D.h"

namespace Ombrelix {

namespace {

/// The context menu with its "Reset" entry emitting `resetRequested` instead of resetting the view.
GUI::EventResult redirectReset(GUI::EventResult result, SignalImpl<false>& resetRequested)
{
    if (!result.menu)
        return result;
    for (GUI::Menu::Entry& entry : result.menu->entries)
        if (entry.kind == GUI::Menu::Entry::Action && entry.text == "Reset")
        {
            entry.action = [&resetRequested] { resetRequested.emitSignal(); };
            break;
        }
    return result;
}

}    // namespace

Interaction2D::Interaction2D(GUI::SliceView& view)
    : GUI::SliceViewDefaultEventHandler(view), m_view(view.sliceView()), m_glSlice(view.sliceView().glSlice())
{
    GUI::InputEventMapperBase& mapper = inputEventMapper();
    mapper.clear();
    mapper.addMapping(Pan, GUI::MouseEvent::MiddleButton, GUI::NoModifier);
    mapper.addMapping(WindowLevel, GUI::MouseEvent::LeftButton, GUI::NoModifier);
    mapper.addMapping(m_glSlice.isVolumeSlice() ? ScrollSlices : Zoom, GUI::MouseEvent::RightButton, GUI::NoModifier);
    mapper.addMapping(Rotate, GUI::MouseEvent::LeftButton, GUI::ShiftModifier);
    mapper.addMapping(Cursor, GUI::MouseEvent::LeftButton, GUI::ControlModifier);
}

GUI::EventResult Interaction2D::handleMouseEvent(GUI::MouseEvent const& event)
{
    if (event.type != GUI::MouseEvent::DoubleClick)
        return GUI::SliceViewDefaultEventHandler::handleMouseEvent(event);
    centerRequested.emitSignal(m_view.viewState().unproject(Eigen::Vector3d(event.position.x(), event.position.y(), 0.5)));
    return GUI::EventResult::consumed();
}

GUI::EventResult Interaction2D::handleContextMenuEvent(GUI::ContextMenuEvent const& event)
{
    return redirectReset(GUI::SliceViewDefaultEventHandler::handleContextMenuEvent(event), resetRequested);
}

void Interaction2D::setCenter(Eigen::Vector3d const& point)
{
    Slice moved = slice();
    moved.setCenter(point);
    setSlice(moved);
}

Interaction3D::Interaction3D(GUI::VolumeView& view) : GUI::VolumeViewDefaultEventHandler(view), m_view(view.volumeView())
{
    GUI::InputEventMapperBase& mapper = inputEventMapper();
    mapper.clear();
    mapper.addMapping(Pan, GUI::MouseEvent::MiddleButton, GUI::NoModifier);
    mapper.addMapping(Rotate, GUI::MouseEvent::LeftButton, GUI::NoModifier);
    mapper.addMapping(Zoom, GUI::MouseEvent::RightButton, GUI::NoModifier);
    mapper.addMapping(WindowLevel, GUI::MouseEvent::LeftButton, GUI::ShiftModifier);
}

GUI::EventResult Interaction3D::handleMouseEvent(GUI::MouseEvent const& event)
{
    if (event.type != GUI::MouseEvent::DoubleClick)
        return GUI::VolumeViewDefaultEventHandler::handleMouseEvent(event);
    Eigen::Vector2d const local = event.position - m_view.viewport().head<2>().cast<double>();
    if (auto hit = m_view.firstHitpointLocation(Eigen::Vector2i(int(local.x()), int(local.y()))))
        centerRequested.emitSignal(*hit);
    return GUI::EventResult::consumed();
}

GUI::EventResult Interaction3D::handleContextMenuEvent(GUI::ContextMenuEvent const& event)
{
    return redirectReset(GUI::VolumeViewDefaultEventHandler::handleContextMenuEvent(event), resetRequested);
}

void Interaction3D::setMatrix(Eigen::Matrix4d const& matrix)
{
    cameraNavigation().setPan(Eigen::Vector2d::Zero());
    cameraNavigation().setRotation(Eigen::Vector3d::Zero());
    m_view.setMatrix(matrix);
}

}    // namespace Ombrelix
