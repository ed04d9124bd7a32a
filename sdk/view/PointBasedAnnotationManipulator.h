#pragma once

#include "sdk/core/Signal.h"
#include "sdk/view/Manipulator.h"

#include <Eigen/Core>

#include <vector>

namespace Ombrelix {

class GlPointBasedAnnotation;

/// Places and edits the points of an annotation with the left mouse button in slice views. While placing, a press
/// starts the annotation at the pointer and dragging (or moving on to a second press) sets its last point; the
/// release of a line with two distinct points ends placing. An annotation that takes any number of points gets one
/// with every left press (dragging moves it) until a right press adds the last one and ends placing. Placed, a
/// point dragged moves alone and the outline dragged moves the whole annotation. Every change of the points is
/// signalled.
class PointBasedAnnotationManipulator : public Manipulator
{
public:
    enum InteractionMode : int
    {
        Edit = 0,
        Place = 1
    };

    explicit PointBasedAnnotationManipulator(GlPointBasedAnnotation& annotation);

    InteractionMode interactionMode() const { return m_mode; }
    /// With `silent` the switch is not signalled.
    void setInteractionMode(InteractionMode mode, bool silent);
    /// Gives the annotation these points, without signalling.
    void setPoints(std::vector<Eigen::Vector3d> const& points);

    GUI::EventResult handleMouseEvent(GUI::MouseEvent const& event, GUI::View& view) override;

    /// How close, in pixels, a press must come to a point or the body to grab it.
    static constexpr double grabDistance = 8.0;

    Signal<PointBasedAnnotationManipulator*> changed;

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
    void movePoint(std::size_t index, Eigen::Vector3d const& world);

    GlPointBasedAnnotation& m_annotation;
    InteractionMode m_mode = Place;
    Grip m_grip = Grip::None;
    std::size_t m_gripIndex = 0;
    Eigen::Vector3d m_gripWorld = Eigen::Vector3d::Zero();
};

}    // namespace Ombrelix
