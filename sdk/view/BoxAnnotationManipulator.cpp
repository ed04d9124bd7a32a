/*
 * Lets the user drag the faces of a box in slice views. A left press converts the pointer into the
 * box's own coordinates and picks a face, moves shift that face while the opposite one stays put,
 * and a release ends the hold. The held face is kept as an axis and a side, with an axis of -1
 * meaning that none is held.
 */
#include "sdk/view/BoxAnnotationManipulator.h"

#include "sdk/view/GlBox.h"
#include "sdk/view/GlSliceView.h"
#include "sdk/view/ImageView2D.h"

#include <Eigen/LU>

#include <cmath>

namespace Ombrelix {

namespace {

/// Grabbing distance of a face, in pixels of the view.
constexpr double faceGrabPixels = 6.0;

}    // namespace

GUI::EventResult BoxAnnotationManipulator::handleMouseEvent(GUI::MouseEvent const& event, GUI::View& view)
{
    // Handled before the visibility test, so a box hidden during a drag still lets go of its face.
    if (event.type == GUI::MouseEvent::Release && m_axis >= 0)
    {
        release();
        return GUI::EventResult::consumed();
    }
    if ((event.type != GUI::MouseEvent::Press && event.type != GUI::MouseEvent::Move) || !m_box.visible())
        return {};
    auto const* slices = dynamic_cast<ImageView2D const*>(&view);
    std::optional<Eigen::Vector3d> const world = worldPoint(view, event.position);
    if (!slices || !world)
        return {};
    // Low, high and the pointer are all compared in box coordinates, so a rotated box is dragged
    // along its own axes.
    Eigen::Vector3d const local = (m_box.matrix().inverse() * world->homogeneous()).head<3>();
    Eigen::Vector3d low = m_box.center() - m_box.size() / 2.0;
    Eigen::Vector3d high = m_box.center() + m_box.size() / 2.0;
    if (event.type == GUI::MouseEvent::Press)
    {
        if (event.button != GUI::MouseEvent::LeftButton)
            return {};
        // The pixel distance becomes a world length: at 0.5 units per pixel, 6 pixels give a
        // tolerance of 3.
        grab(local, low, high, faceGrabPixels * slices->sliceView().worldPerPixel());
        if (m_axis < 0)
            return {};
        setInteractionState(1);
        return GUI::EventResult::consumed();
    }
    if (m_axis < 0)
        return {};
    // Stops at the opposite face: with low at 10, dragging high to 4 leaves it at 10 and the size
    // at 0.
    if (m_high)
        high[m_axis] = std::max(local[m_axis], low[m_axis]);
    else
        low[m_axis] = std::min(local[m_axis], high[m_axis]);
    Eigen::Vector3d const size = high - low;
    if (size != m_box.size() || (low + high) / 2.0 != m_box.center())
    {
        m_box.setSize(size);
        // Moving one face shifts the centre too: from 10 to 20, pulling high to 30 moves the
        // centre from 15 to 20.
        m_box.setCenter((low + high) / 2.0);
        changed.emitSignal();
    }
    return GUI::EventResult::consumed();
}

void BoxAnnotationManipulator::release()
{
    m_axis = -1;
    setInteractionState(0);
}

void BoxAnnotationManipulator::grab(Eigen::Vector3d const& local, Eigen::Vector3d const& low, Eigen::Vector3d const& high, double tolerance)
{
    m_axis = -1;
    double nearest = tolerance;
    for (int axis = 0; axis < 3; ++axis)
    {
        bool within = true;
        for (int other = 0; other < 3; ++other)
            if (other != axis && (local[other] < low[other] - tolerance || local[other] > high[other] + tolerance))
                within = false;
        if (!within)
            continue;
        for (bool highSide : {false, true})
        {
            double const distance = std::abs(local[axis] - (highSide ? high[axis] : low[axis]));
            // On a tie the later candidate wins, so a box of no thickness is grabbed by its high
            // side.
            if (distance <= nearest)
            {
                nearest = distance;
                m_axis = axis;
                m_high = highSide;
            }
        }
    }
}

}    // namespace Ombrelix
