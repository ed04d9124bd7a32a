#pragma once

#include "sdk/core/Signal.h"
#include "sdk/view/Manipulator.h"

#include <Eigen/Core>

#include <optional>
#include <utility>
#include <vector>

namespace Ombrelix {

class GlPointBasedAnnotation;

/// Places and edits the points of an annotation with the left mouse button in slice views. While placing, a press
/// starts the annotation at the pointer and dragging (or moving on to a second press) sets its last point; the
/// release of a line with two distinct points ends placing. An annotation that takes any number of points gets one
/// with every left press (dragging moves it) until a right press adds the last one and ends placing; meanwhile a line
/// runs from its last point to the pointer (the annotation's next point). Placed, a point dragged moves alone and the
/// outline dragged moves the whole annotation. Every change of the points is signalled, and the view is redrawn.
///
/// With contour gestures (`setContourGestures(true)`) a placed annotation is edited as a contour: a left drag on a
/// point or on the outline moves the whole contour, a right drag moves one point, Ctrl + left press on a point adds a
/// point after it, Ctrl + right press removes a point (three stay). `Adjust` is editing a contour that was picked
/// again; it becomes `Edit` at the end of the first interaction. `finished` follows every completed step (a point
/// placed, a drag released, a point added or removed).
class PointBasedAnnotationManipulator : public Manipulator
{
public:
    enum InteractionMode : int
    {
        Edit = 0,
        Place = 1,
        Adjust = 16
    };

    explicit PointBasedAnnotationManipulator(GlPointBasedAnnotation& annotation);

    InteractionMode interactionMode() const { return m_mode; }
    /// With `silent` the switch is not signalled.
    void setInteractionMode(InteractionMode mode, bool silent);
    /// Gives the annotation these points, without signalling.
    virtual void setPoints(std::vector<Eigen::Vector3d> const& points);
    void setContourGestures(bool contour) { m_contourGestures = contour; }

    GUI::EventResult handleMouseEvent(GUI::MouseEvent const& event, GUI::View& view) override;

    /// How close, in pixels, a press must come to a point or the body to grab it.
    static constexpr double grabDistance = 8.0;

    Signal<PointBasedAnnotationManipulator*> changed;
    Signal<PointBasedAnnotationManipulator*> finished;

protected:
    /// How far a pointer moves in the world per pixel of the view near `world`.
    static double worldPerPixel(GUI::View const& view, GUI::MouseEvent const& event, Eigen::Vector3d const& world);

private:
    enum class Grip
    {
        None,
        Point,
        Body
    };

    GUI::EventResult place(GUI::MouseEvent const& event, Eigen::Vector3d const& world);
    GUI::EventResult placeMany(GUI::MouseEvent const& event, Eigen::Vector3d const& world);
    GUI::EventResult edit(GUI::MouseEvent const& event, GUI::View const& view, Eigen::Vector3d const& world);
    GUI::EventResult editContour(GUI::MouseEvent const& event, GUI::View const& view, Eigen::Vector3d const& world);
    /// The point within grabbing distance of the pointer, if any, and whether the outline is within reach.
    std::pair<std::optional<std::size_t>, bool> grab(GUI::View const& view, GUI::MouseEvent const& event, Eigen::Vector3d const& world) const;
    /// Moves the gripped point, or the whole annotation, to follow the pointer.
    void drag(Eigen::Vector3d const& world);
    void finishStep();
    void movePoint(std::size_t index, Eigen::Vector3d const& world);

    GlPointBasedAnnotation& m_annotation;
    InteractionMode m_mode = Place;
    Grip m_grip = Grip::None;
    std::size_t m_gripIndex = 0;
    Eigen::Vector3d m_gripWorld = Eigen::Vector3d::Zero();
    bool m_contourGestures = false;
};

}    // namespace Ombrelix
