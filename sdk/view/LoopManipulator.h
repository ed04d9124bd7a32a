#pragma once

#include "sdk/view/PointBasedAnnotationManipulator.h"

namespace Ombrelix {

class GlLoop;

/// Draws a loop freehand: while placing, a left press starts the loop at the pointer, dragging adds the pointer's
/// track and the release closes it (a track of fewer than three points is dropped and placing goes on). Closed,
/// the loop is edited as a contour (`PointBasedAnnotationManipulator`).
class LoopManipulator : public PointBasedAnnotationManipulator
{
public:
    /// The least distance, in view pixels, between two points of the track.
    static constexpr double trackStep = 2.0;

    explicit LoopManipulator(GlLoop& loop);

    GUI::EventResult handleMouseEvent(GUI::MouseEvent const& event, GUI::View& view) override;

private:
    GlLoop& m_loop;
};

}    // namespace Ombrelix
