/*
 * Turns mouse, wheel, key and context menu events into changes of slice and volume views. A press
 * looks up an action from the button and modifiers, the action stays in force until the release,
 * and each move applies the step since the last position. In slice views a right drag moves the
 * images set for manual registration instead, if there are any. In volume views the camera
 * circles, follows and approaches a rotation centre, and large images can be drawn in low quality
 * while a drag lasts.
 */
#include "sdk/view/DefaultEventHandlers.h"

#include "sdk/image/DisplayOptions.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/view/ImageView2D.h"
#include "sdk/view/ImageView3D.h"

#include <Eigen/Geometry>

#include <Qt>

#include <algorithm>
#include <cmath>

namespace Ombrelix::GUI {

namespace {

/// Drags to the right widen the window, drags down raise the level; a window not set yet starts from the frame's
/// value range.
template <class Options>
void adjustWindowLevel(SharedImageSet* image, Eigen::Vector2d const& delta)
{
    SharedImage* const frame = image ? image->get(-1) : nullptr;
    if (!frame)
        return;
    Options* const options = LazyInstantiatedDataComponent<Options, Data>::get(*image);
    double window = options->window();
    double level = options->level();
    // A stored range of -100 to 300 in original units starts with a window of 400 and a level of
    // 100.
    if (window <= 0.0)
    {
        MemImage const& values = *frame->mem();
        auto const [low, high] = visitTyped(values, [](auto const& typed) {
            auto const range = std::minmax_element(typed.pointer(), typed.pointer() + typed.elementCount());
            // The extremes are dereferenced only if there are elements; an empty frame falls back
            // to the range 0 to 1.
            return typed.elementCount() ? std::pair<double, double>(*range.first, *range.second) : std::pair<double, double>(0.0, 1.0);
        });
        double const minimum = values.descriptor().storageToOriginal(low);
        double const maximum = values.descriptor().storageToOriginal(high);
        // An image of one constant value has no range, and a window of 0 would count as not set,
        // so a tiny positive width is kept.
        window = std::max(maximum - minimum, 1e-6);
        level = (maximum + minimum) / 2.0;
    }
    // The level moves in proportion to the window before this step: 20 pixels down with a window
    // of 400 add 40. The window scales by a factor, about 1.65 for 100 pixels to the right, so
    // dragging back restores it.
    options->setLevel(level + delta.y() * window * 0.005);
    options->setWindow(std::max(window * std::exp(delta.x() * 0.005), 1e-6));
}

std::shared_ptr<Menu> resetMenu(View& view)
{
    auto menu = std::make_shared<Menu>();
    // The entry refers to the view itself, so the view must outlive the menu.
    menu->entries.push_back({Menu::Entry::Action, "Reset", [&view] { view.reset(); }});
    return menu;
}

Eigen::Matrix4d rotationAbout(Eigen::Vector3d const& centre, Eigen::Vector3d const& axis, double angle)
{
    // Read from right to left: the centre moves to the origin, the turn is applied, and the centre
    // moves back, so that point stays fixed.
    Eigen::Affine3d transform = Eigen::Translation3d(centre) * Eigen::AngleAxisd(angle, axis.normalized()) * Eigen::Translation3d(-centre);
    return transform.matrix();
}

}    // namespace

SliceViewDefaultEventHandler::SliceViewDefaultEventHandler(ImageView2D& view) : m_sliceView(view)
{
    m_mapper.addMapping(Pan, MouseEvent::MiddleButton, NoModifier);
    m_mapper.addMapping(WindowLevel, MouseEvent::LeftButton, NoModifier);
    // Decided once, at construction: the right button scrolls if the slice runs through a volume
    // at that time and zooms otherwise.
    m_mapper.addMapping(view.sliceView().glSlice().isVolumeSlice() ? ScrollSlices : Zoom, MouseEvent::RightButton, NoModifier);
    m_mapper.addMapping(Cursor, MouseEvent::LeftButton, ControlModifier);
    m_mapper.addMapping(Rotate, MouseEvent::LeftButton, ShiftModifier);
}

EventResult SliceViewDefaultEventHandler::handleMouseEvent(MouseEvent const& event)
{
    switch (event.type)
    {
    case MouseEvent::Press:
        // Tested ahead of the mapper and whatever the modifiers, so registration images take the
        // right button away from its mapped action.
        m_movingImages = event.button == MouseEvent::RightButton && !manualRegistrationImages().empty();
        if (m_movingImages)
        {
            m_last = event.position;
            return EventResult::consumed();
        }
        m_action = m_mapper.action(event.button, event.modifiers);
        if (m_action < 0)
            return {};
        m_last = event.position;
        // A fraction of a slice left over from an earlier drag must not count towards this one.
        m_scrollRemainder = 0.0;
        // The cursor jumps to the pressed point at once; the other actions need a movement to do
        // something.
        if (m_action == Cursor)
            drag(event.position);
        return EventResult::consumed();
    case MouseEvent::Move:
        if (m_movingImages)
        {
            moveRegistrationImages(event.position);
            return EventResult::consumed();
        }
        if (m_action < 0)
            return {};
        drag(event.position);
        return EventResult::consumed();
    case MouseEvent::Release:
        if (m_movingImages)
        {
            m_movingImages = false;
            return EventResult::consumed();
        }
        if (m_action < 0)
            return {};
        m_action = -1;
        return EventResult::consumed();
    case MouseEvent::Wheel:
        // With Control each wheel step zooms by a factor of 1.1, so two steps give 1.21 and two
        // steps back undo it. Without it the steps count as slices.
        if (event.modifiers & ControlModifier)
            m_sliceView.sliceView().setZoom(m_sliceView.sliceView().zoom() * std::pow(1.1, event.wheelSteps));
        else
            scroll(event.wheelSteps);
        return EventResult::consumed();
    case MouseEvent::DoubleClick:
    case MouseEvent::Leave: break;
    }
    return {};
}

// Entries that read as null are left out, so callers can use the result without checking.
std::vector<SharedImageSet*> SliceViewDefaultEventHandler::manualRegistrationImages() const
{
    std::vector<SharedImageSet*> alive;
    for (SharedImageSet* images : m_manualRegistrationImages)
        if (images)
            alive.push_back(images);
    return alive;
}

void SliceViewDefaultEventHandler::moveRegistrationImages(Eigen::Vector2d const& position)
{
    GlSliceView& view = m_sliceView.sliceView();
    Eigen::Matrix4d shift = Eigen::Matrix4d::Identity();
    // A pure translation in world coordinates. It is multiplied from the left below, so the images
    // follow the pointer however they are rotated, and all frames of a set move by the same
    // amount.
    shift.topRightCorner<3, 1>() = view.worldAt(position) - view.worldAt(m_last);
    m_last = position;
    for (SharedImageSet* images : manualRegistrationImages())
        for (int frame = 0; frame < images->size(); ++frame)
            images->setMatrix(shift * images->matrix(frame), frame);
    m_sliceView.update();
}

// Works on a copy of the slice and sets it back for the actions that change it. The last position
// is updated after the switch because panning still needs the old one.
void SliceViewDefaultEventHandler::drag(Eigen::Vector2d const& position)
{
    GlSliceView& view = m_sliceView.sliceView();
    Eigen::Vector2d const delta = position - m_last;
    Slice slice = view.glSlice().slice();
    switch (m_action)
    {
    case Pan:
        // The slice centre moves against the drag, which keeps the image point under the pointer.
        slice.setCenter(slice.center() - (view.worldAt(position) - view.worldAt(m_last)));
        view.glSlice().setSlice(slice);
        break;
    case ScrollSlices:
    {
        // One slice per four pixels; the rest is kept for the next move.
        double const slices = m_scrollRemainder - delta.y() / 4.0;
        // Moving 6 pixels up gives 1.5: one slice is scrolled and 0.5 kept, and 2 more pixels
        // complete the next. Truncating towards zero treats both directions alike.
        double const whole = std::trunc(slices);
        m_scrollRemainder = slices - whole;
        scroll(whole);
        break;
    }
    case WindowLevel: adjustWindowLevel<DisplayOptions2d>(view.firstIntensityImage(), delta); break;
    case Cursor:
        // A view outside a group has nothing to centre, so the drag then changes nothing.
        if (ViewGroup* const group = m_sliceView.group())
            group->centerAt(view.worldAt(position), &m_sliceView);
        break;
    case Zoom: view.setZoom(view.zoom() * std::exp(-delta.y() * 0.01)); break;
    case Rotate:
    {
        // Both turns go through the slice centre, which therefore stays in place, and use the axes
        // from before this move. 100 pixels make one radian.
        Eigen::Matrix4d const turn = rotationAbout(slice.center(), slice.yAxis(), delta.x() * 0.01)
                                     * rotationAbout(slice.center(), slice.xAxis(), delta.y() * 0.01);
        slice.setPose(turn * slice.pose());
        view.glSlice().setSlice(slice);
        break;
    }
    default: break;
    }
    m_last = position;
    m_sliceView.update();
}

// Moves the slice along its normal: 2 slices at a step of 1.5 shift it by 3, a negative count goes
// the other way. The result passes through keptWithinData before it is set. A count of 0, common
// in slow drags, leaves the slice untouched.
void SliceViewDefaultEventHandler::scroll(double slices)
{
    if (slices == 0.0)
        return;
    GlSlice& glSlice = m_sliceView.sliceView().glSlice();
    Slice slice = glSlice.slice();
    slice.setCenter(slice.center() + slices * m_sliceView.sliceStep() * slice.normal());
    glSlice.setSlice(m_sliceView.keptWithinData(slice));
}

EventResult SliceViewDefaultEventHandler::handleKeyEvent(KeyEvent const& event)
{
    // Key releases are passed on, otherwise each stroke would scroll twice.
    if (!event.press)
        return {};
    switch (event.key)
    {
    case Qt::Key_Up:
    case Qt::Key_PageUp: scroll(1.0); return EventResult::consumed();
    case Qt::Key_Down:
    case Qt::Key_PageDown: scroll(-1.0); return EventResult::consumed();
    default: return {};
    }
}

EventResult SliceViewDefaultEventHandler::handleContextMenuEvent(ContextMenuEvent const&)
{
    EventResult result;
    result.menu = resetMenu(m_sliceView);
    return result;
}

// Circles the camera around the rotation centre, using the camera's own first two columns as axes.
// The distance to the centre does not change, and the angles, 0.01 radians per pixel, are summed
// up in m_rotation.
void CameraNavigation::rotate(GlVolumeView& view, Eigen::Vector2d const& pixels)
{
    Eigen::Matrix4d const& camera = view.matrix();
    Eigen::Matrix4d const turn = rotationAbout(m_rotationCenter, camera.block<3, 1>(0, 1), -pixels.x() * 0.01)
                                 * rotationAbout(m_rotationCenter, camera.block<3, 1>(0, 0), -pixels.y() * 0.01);
    m_rotation += Eigen::Vector3d(-pixels.y() * 0.01, -pixels.x() * 0.01, 0.0);
    view.setMatrix(turn * camera);
}

void CameraNavigation::move(GlVolumeView& view, Eigen::Vector2d const& pixels)
{
    Eigen::Matrix4d camera = view.matrix();
    double const distance = (camera.block<3, 1>(0, 3) - m_rotationCenter).norm();
    // World length of one pixel at the depth of the rotation centre; dividing by 360 halves the
    // angle in degrees. A distance of 500, a field of view of 90 degrees and a height of 1000 give
    // 1 unit per pixel. The lower bound of 1 avoids dividing by a height of 0.
    double const worldPerPixel = 2.0 * distance * std::tan(view.fieldOfView() * M_PI / 360.0) / std::max(view.height(), 1);
    Eigen::Vector3d const shift = worldPerPixel * (-pixels.x() * camera.block<3, 1>(0, 0) + pixels.y() * camera.block<3, 1>(0, 1));
    camera.block<3, 1>(0, 3) += shift;
    // The centre travels with the camera, so the distance between them and the scale of later
    // moves stay the same.
    m_rotationCenter += shift;
    m_pan += pixels;
    view.setMatrix(camera);
}

void CameraNavigation::dolly(GlVolumeView& view, double factor)
{
    Eigen::Matrix4d camera = view.matrix();
    camera.block<3, 1>(0, 3) = m_rotationCenter + (camera.block<3, 1>(0, 3) - m_rotationCenter) * factor;
    view.setMatrix(camera);
}

VolumeViewDefaultEventHandler::VolumeViewDefaultEventHandler(ImageView3D& view) : m_volumeView(view)
{
    m_mapper.addMapping(Pan, MouseEvent::MiddleButton, NoModifier);
    m_mapper.addMapping(Rotate, MouseEvent::LeftButton, NoModifier);
    m_mapper.addMapping(Zoom, MouseEvent::RightButton, NoModifier);
    m_mapper.addMapping(WindowLevel, MouseEvent::LeftButton, ShiftModifier);
}

EventResult VolumeViewDefaultEventHandler::handleMouseEvent(MouseEvent const& event)
{
    GlVolumeView& view = m_volumeView.volumeView();
    switch (event.type)
    {
    case MouseEvent::Press:
    {
        m_action = m_mapper.action(event.button, event.modifiers);
        m_last = event.position;
        if (m_action < 0)
            return {};
        // Set once per drag and undone at the release, so that moves in between need not decide
        // again.
        if (drawsInLowQuality())
            view.setLowQuality(true);
        return EventResult::consumed();
    }
    case MouseEvent::Move:
    {
        if (m_action < 0)
            return {};
        Eigen::Vector2d const delta = event.position - m_last;
        // Can be updated before the switch, unlike in the slice view, because the actions here
        // take just the difference.
        m_last = event.position;
        switch (m_action)
        {
        case Pan: m_navigation.move(view, delta); break;
        // Dragging down moves the camera away, up brings it closer: 10 pixels down make the
        // distance about 1.105 times as long.
        case Zoom: m_navigation.dolly(view, std::exp(delta.y() * 0.01)); break;
        case Rotate: m_navigation.rotate(view, delta); break;
        case WindowLevel: adjustWindowLevel<DisplayOptions3d>(view.firstIntensityImage(), delta); break;
        default: break;
        }
        m_volumeView.update();
        return EventResult::consumed();
    }
    case MouseEvent::Release:
        if (m_action < 0)
            return {};
        m_action = -1;
        // Asks the view and not drawsInLowQuality, so full quality returns even if the image or
        // the threshold changed during the drag.
        if (view.lowQuality())
            view.setLowQuality(false);
        return EventResult::consumed();
    case MouseEvent::Wheel: m_navigation.dolly(view, std::pow(0.9, event.wheelSteps)); return EventResult::consumed();
    case MouseEvent::DoubleClick:
    case MouseEvent::Leave: break;
    }
    return {};
}

void VolumeViewDefaultEventHandler::setUseLowQualityRenderingDuringInteraction(bool use, ByteSize threshold)
{
    m_lowQualityWhileDragging = use;
    m_lowQualityThreshold = threshold;
}

// Needs the option switched on, a frame to draw and a frame size at or above the threshold; one
// byte less keeps full quality.
bool VolumeViewDefaultEventHandler::drawsInLowQuality() const
{
    SharedImageSet* const image = m_volumeView.volumeView().firstIntensityImage();
    SharedImage* const frame = image ? image->get(-1) : nullptr;
    return m_lowQualityWhileDragging && frame && std::int64_t(frame->descriptor().byteSize()) >= m_lowQualityThreshold.bytes();
}

// Applies the same size test as a drag, but for a single frame, so nothing has to be switched back
// afterwards.
void VolumeViewDefaultEventHandler::volumeShown()
{
    if (drawsInLowQuality())
        m_volumeView.volumeView().drawNextFrameCoarsely();
}

EventResult VolumeViewDefaultEventHandler::handleContextMenuEvent(ContextMenuEvent const&)
{
    EventResult result;
    result.menu = resetMenu(m_volumeView);
    return result;
}

}    // namespace Ombrelix::GUI
