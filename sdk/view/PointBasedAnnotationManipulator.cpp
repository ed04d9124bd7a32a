/*
 * Turns mouse events at world positions into new point lists for the annotation.
 * `handleMouseEvent` finds the world point, passes the event to `place`, `edit` or `editContour`
 * by mode and gesture setting, and redraws the view when the event was consumed or the next point
 * changed. While editing, a press records what was gripped, moves apply `drag` to it and a release
 * lets it go; the grip fields carry that drag from one event to the next. Gestures change a copy
 * of the points, set it back whole and then emit `changed`.
 */
#include "sdk/view/PointBasedAnnotationManipulator.h"

#include "sdk/image/Geometry.h"
#include "sdk/view/GlPointBasedAnnotation.h"
#include "sdk/view/View.h"

#include <limits>

namespace Ombrelix {

namespace {

// `buttons` is the mask of buttons held during the event, which is what a move has to be tested
// against; `button` is the one that was pressed or released.
bool leftHeld(GUI::MouseEvent const& event)
{
    return event.buttons & GUI::MouseEvent::LeftButton;
}

bool leftPressed(GUI::MouseEvent const& event)
{
    return event.type == GUI::MouseEvent::Press && event.button == GUI::MouseEvent::LeftButton;
}

}    // namespace

PointBasedAnnotationManipulator::PointBasedAnnotationManipulator(GlPointBasedAnnotation& annotation) : m_annotation(annotation) {}

// Switching drops whatever was under way: the grip, the line to the pointer and the interaction
// state. `changed` is emitted for the switch too, although the points stay as they are.
void PointBasedAnnotationManipulator::setInteractionMode(InteractionMode mode, bool silent)
{
    m_mode = mode;
    m_grip = Grip::None;
    m_annotation.setNextPoint(std::nullopt);
    setInteractionState(0);
    if (!silent)
        changed.emitSignal(this);
}

void PointBasedAnnotationManipulator::setPoints(std::vector<Eigen::Vector3d> const& points)
{
    m_annotation.setPoints(points);
}

// `index` must be below the number of points; it is not checked here. Callers pass the last index
// of a list they found not empty.
void PointBasedAnnotationManipulator::movePoint(std::size_t index, Eigen::Vector3d const& world)
{
    std::vector<Eigen::Vector3d> points = m_annotation.points();
    points[index] = world;
    m_annotation.setPoints(points);
    changed.emitSignal(this);
}

GUI::EventResult PointBasedAnnotationManipulator::handleMouseEvent(GUI::MouseEvent const& event, GUI::View& view)
{
    std::optional<Eigen::Vector3d> const world = worldPoint(view, event.position);
    // This comes before the return below, which a leave event also takes; otherwise the line to
    // the pointer would stay in a view the pointer has left.
    if (event.type == GUI::MouseEvent::Leave && m_annotation.nextPoint())
    {
        m_annotation.setNextPoint(std::nullopt);
        view.update();
    }
    if (!world || event.type == GUI::MouseEvent::Wheel || event.type == GUI::MouseEvent::Leave)
        return {};
    // A copy taken before the handlers run, for the comparison afterwards: `placeMany` moves the
    // next point without consuming the event, and the view must still be redrawn.
    std::optional<Eigen::Vector3d> const next = m_annotation.nextPoint();
    GUI::EventResult const result =
        m_mode == Place ? place(event, *world) : m_contourGestures ? editContour(event, view, *world) : edit(event, view, *world);
    // Each change shows at once, while the points are placed too.
    if (result.propagation == GUI::EventResult::Consumed || m_annotation.nextPoint() != next)
        view.update();
    return result;
}

GUI::EventResult PointBasedAnnotationManipulator::place(GUI::MouseEvent const& event, Eigen::Vector3d const& world)
{
    if (m_annotation.takesAnyNumberOfPoints())
        return placeMany(event, world);
    std::vector<Eigen::Vector3d> points = m_annotation.points();
    if (leftPressed(event))
    {
        if (points.empty())
        {
            // The pressed position is stored twice: the first point stays and the last follows the
            // pointer. A press at A gives {A, A}, and a move to B makes it {A, B}.
            m_annotation.setPoints({world, world});
            changed.emitSignal(this);
        }
        else
            movePoint(points.size() - 1, world);
        setInteractionState(1);
        return GUI::EventResult::consumed();
    }
    // Before the first press there is nothing to follow the pointer, so moves go on to the view.
    if (points.empty())
        return {};
    if (event.type == GUI::MouseEvent::Move)
    {
        // Follows the pointer while dragging, and between the first and the second click.
        movePoint(points.size() - 1, world);
        return GUI::EventResult::consumed();
    }
    if (event.type == GUI::MouseEvent::Release && event.button == GUI::MouseEvent::LeftButton)
    {
        setInteractionState(0);
        // A click without a drag leaves both points equal, so placing goes on: {A, A} stays, moves
        // stretch it to {A, B}, and the release of the second click ends it.
        if (points.size() >= 2 && points.front() != points.back())
            setInteractionMode(Edit, false);
        return GUI::EventResult::consumed();
    }
    return {};
}

GUI::EventResult PointBasedAnnotationManipulator::placeMany(GUI::MouseEvent const& event, Eigen::Vector3d const& world)
{
    bool const rightPressed = event.type == GUI::MouseEvent::Press && event.button == GUI::MouseEvent::RightButton;
    if (leftPressed(event) || rightPressed)
    {
        // The pointer's position becomes a real point now; the line to it starts again with the
        // next move.
        m_annotation.setNextPoint(std::nullopt);
        std::vector<Eigen::Vector3d> points = m_annotation.points();
        points.push_back(world);
        m_annotation.setPoints(points);
        changed.emitSignal(this);
        // The right press leaves placing before `finished` is emitted, so a receiver already sees
        // `Edit`. `changed` is then emitted twice, once for the point and once for the mode.
        if (rightPressed)
            setInteractionMode(Edit, false);
        else
            setInteractionState(1);
        finished.emitSignal(this);
        return GUI::EventResult::consumed();
    }
    if (m_annotation.points().empty())
        return {};
    if (event.type == GUI::MouseEvent::Move && leftHeld(event))
    {
        movePoint(m_annotation.points().size() - 1, world);
        return GUI::EventResult::consumed();
    }
    // Not consumed: the view's handlers still get moves made without the left button.
    if (event.type == GUI::MouseEvent::Move)
        m_annotation.setNextPoint(world);
    if (event.type == GUI::MouseEvent::Release && event.button == GUI::MouseEvent::LeftButton)
    {
        setInteractionState(0);
        return GUI::EventResult::consumed();
    }
    return {};
}

GUI::EventResult PointBasedAnnotationManipulator::edit(GUI::MouseEvent const& event, GUI::View const& view, Eigen::Vector3d const& world)
{
    std::vector<Eigen::Vector3d> const& points = m_annotation.points();
    if (leftPressed(event) && !points.empty())
    {
        auto const [point, line] = grab(view, event, world);
        // A point wins over the outline, since a press on a point is usually within reach of the
        // outline's segments too.
        m_grip = point ? Grip::Point : line ? Grip::Body : Grip::None;
        m_gripIndex = point.value_or(0);
        // Where a drag of the whole annotation measures its first step from.
        m_gripWorld = world;
        if (m_grip == Grip::None)
            return {};
        setInteractionState(1);
        return GUI::EventResult::consumed();
    }
    if (m_grip == Grip::None)
        return {};
    if (event.type == GUI::MouseEvent::Move && leftHeld(event))
    {
        drag(world);
        return GUI::EventResult::consumed();
    }
    if (event.type == GUI::MouseEvent::Release)
    {
        m_grip = Grip::None;
        setInteractionState(0);
        return GUI::EventResult::consumed();
    }
    return {};
}

// Searches in world units: the pixel distance is scaled by the view's current zoom at the pointer.
// With 0.5 world units per pixel, the reach is 8 * 0.5 = 4 units.
std::pair<std::optional<std::size_t>, bool> PointBasedAnnotationManipulator::grab(GUI::View const& view, GUI::MouseEvent const& event,
                                                                                  Eigen::Vector3d const& world) const
{
    std::vector<Eigen::Vector3d> const& points = m_annotation.points();
    double const reach = grabDistance * worldPerPixel(view, event, world);
    std::optional<std::size_t> point;
    double nearest = std::numeric_limits<double>::infinity();
    // The nearest point within reach is taken; of points equally near, the one with the lower
    // index stays because the comparison is strict.
    for (std::size_t i = 0; i < points.size(); ++i)
        if (double const distance = (points[i] - world).norm(); distance <= reach && distance < nearest)
        {
            nearest = distance;
            point = i;
        }
    std::vector<Eigen::Vector3d> const outline = m_annotation.outline();
    bool line = false;
    // Stops at the first segment within reach. An outline of fewer than two points has no segment
    // and is never hit.
    for (std::size_t i = 1; !line && i < outline.size(); ++i)
        line = (Geometry::LineSegment(outline[i - 1], outline[i]).closestPoint(world) - world).norm() <= reach;
    return {point, line};
}

// Measures the distance from `world` to the world point one pixel to the right, so `world` must be
// the point under the event's position. If that pixel gives no point, one unit per pixel is
// assumed.
double PointBasedAnnotationManipulator::worldPerPixel(GUI::View const& view, GUI::MouseEvent const& event, Eigen::Vector3d const& world)
{
    std::optional<Eigen::Vector3d> const nextPixel = worldPoint(view, event.position + Eigen::Vector2d(1.0, 0.0));
    return nextPixel ? (*nextPixel - world).norm() : 1.0;
}

// Needs a grip: anything but `Point` moves the whole annotation, so both callers return first when
// nothing is gripped.
void PointBasedAnnotationManipulator::drag(Eigen::Vector3d const& world)
{
    std::vector<Eigen::Vector3d> points = m_annotation.points();
    if (m_grip == Grip::Point)
        points[m_gripIndex] = world;
    else
    {
        for (Eigen::Vector3d& point : points)
            point += world - m_gripWorld;
        // Each move adds only the step since the last one. Gripped at x = 10, a move to 12 shifts
        // the points by 2 and one to 13 by 1 more; without this line the second would add 3.
        m_gripWorld = world;
    }
    m_annotation.setPoints(points);
    changed.emitSignal(this);
}

void PointBasedAnnotationManipulator::finishStep()
{
    m_grip = Grip::None;
    setInteractionState(0);
    // The mode is set directly, since `setInteractionMode` would emit `changed` or need silencing,
    // and its other resets are not needed here.
    if (m_mode == Adjust)
        m_mode = Edit;
    finished.emitSignal(this);
}

GUI::EventResult PointBasedAnnotationManipulator::editContour(GUI::MouseEvent const& event, GUI::View const& view, Eigen::Vector3d const& world)
{
    std::vector<Eigen::Vector3d> points = m_annotation.points();
    if (event.type == GUI::MouseEvent::Press && !points.empty())
    {
        auto const [point, line] = grab(view, event, world);
        bool const control = event.modifiers & GUI::ControlModifier;
        // With Ctrl the press itself is the edit. Pressing point 1 of four puts the new point at
        // index 2; after the last point it goes to the end. Removal needs more than three points,
        // so at three the press falls through to the last branch and is not consumed.
        if (control && point && event.button == GUI::MouseEvent::LeftButton)
            points.insert(points.begin() + long(*point) + 1, world);
        else if (control && point && event.button == GUI::MouseEvent::RightButton && points.size() > 3)
            points.erase(points.begin() + long(*point));
        else if (!control && event.button == GUI::MouseEvent::RightButton && point)
        {
            m_grip = Grip::Point;
            m_gripIndex = *point;
            setInteractionState(1);
            return GUI::EventResult::consumed();
        }
        else if (!control && event.button == GUI::MouseEvent::LeftButton && (point || line))
        {
            // Even a press right on a point grips the whole contour here; moving a single point is
            // left to the right button.
            m_grip = Grip::Body;
            m_gripWorld = world;
            setInteractionState(1);
            return GUI::EventResult::consumed();
        }
        else
            return {};
        // Reached only after a point was added or removed, as the other branches have returned.
        // The step is complete with the press, so `finishStep` follows at once and later moves
        // drag nothing.
        m_annotation.setPoints(points);
        changed.emitSignal(this);
        finishStep();
        return GUI::EventResult::consumed();
    }
    if (m_grip == Grip::None)
        return {};
    // The held button is not tested, because either button may have started the drag; the grip
    // alone tells that one is under way.
    if (event.type == GUI::MouseEvent::Move)
    {
        drag(world);
        return GUI::EventResult::consumed();
    }
    if (event.type == GUI::MouseEvent::Release)
    {
        finishStep();
        return GUI::EventResult::consumed();
    }
    return {};
}

}    // namespace Ombrelix
