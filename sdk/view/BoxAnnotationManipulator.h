#pragma once

#include "sdk/core/Signal.h"
#include "sdk/view/Manipulator.h"

#include <Eigen/Core>

namespace Ombrelix {

class GlBox;

/// Resizes a box by its faces in slice views: pressing the left button near a face within the box's outline grabs
/// that face, moving drags it along its axis (never past the opposite face) and the release lets it go. Each move
/// that changes the box emits `changed`; changes made to the box by code do not. A hidden box takes no input.
/// While a face is held the interaction state is 1, else 0.
class BoxAnnotationManipulator : public Manipulator
{
public:
    /// The box must outlive the manipulator.
    explicit BoxAnnotationManipulator(GlBox& box) : m_box(box) {}

    GlBox& box() const { return m_box; }

    GUI::EventResult handleMouseEvent(GUI::MouseEvent const& event, GUI::View& view) override;
    /// Lets go of the face being held, if any: later moves of the held button change nothing.
    void release();

    /// The user moved a face.
    Signal<> changed;

private:
    /// Picks the face nearest to the point (in the box's own coordinates) within the tolerance whose outline the
    /// point lies in, if any.
    void grab(Eigen::Vector3d const& local, Eigen::Vector3d const& low, Eigen::Vector3d const& high, double tolerance);

    GlBox& m_box;
    int m_axis = -1;
    bool m_high = false;
};

}    // namespace Ombrelix
