/*
 * Draws a loop freehand while in Place mode: a left press starts it, moves extend it and the
 * release ends it. Interaction state 1 marks a drag in progress; other modes, and events without a
 * world point, go to the base class.
 */
#include "sdk/view/LoopManipulator.h"

#include "sdk/view/GlPointBasedAnnotation.h"

namespace Ombrelix {

LoopManipulator::LoopManipulator(GlLoop& loop) : PointBasedAnnotationManipulator(loop), m_loop(loop)
{
    setContourGestures(true);
}

GUI::EventResult LoopManipulator::handleMouseEvent(GUI::MouseEvent const& event, GUI::View& view)
{
    std::optional<Eigen::Vector3d> const world = worldPoint(view, event.position);
    if (interactionMode() != Place || !world)
        return PointBasedAnnotationManipulator::handleMouseEvent(event, view);
    std::vector<Eigen::Vector3d> track = m_loop.points();
    if (event.type == GUI::MouseEvent::Press && event.button == GUI::MouseEvent::LeftButton)
    {
        m_loop.setPoints({*world});
        setInteractionState(1);
        changed.emitSignal(this);
        return GUI::EventResult::consumed();
    }
    if (interactionState() != 1)
        return {};
    if (event.type == GUI::MouseEvent::Move)
    {
        // The step is scaled from pixels to world units, so points are equally dense on screen at
        // any zoom. `track.back()` needs a point, which the press supplied before setting state 1.
        if ((*world - track.back()).norm() >= trackStep * worldPerPixel(view, event, *world))
        {
            track.push_back(*world);
            m_loop.setPoints(track);
            changed.emitSignal(this);
        }
        return GUI::EventResult::consumed();
    }
    if (event.type == GUI::MouseEvent::Release && event.button == GUI::MouseEvent::LeftButton)
    {
        setInteractionState(0);
        // Fewer than three points enclose no area: the loop is emptied and the mode stays Place,
        // ready for another try.
        if (track.size() < 3)
        {
            m_loop.setPoints({});
            changed.emitSignal(this);
            return GUI::EventResult::consumed();
        }
        setInteractionMode(Edit, false);
        finished.emitSignal(this);
        return GUI::EventResult::consumed();
    }
    return {};
}

}    // namespace Ombrelix
