#pragma once

#include "sdk/seg/Contour.h"

namespace Ombrelix::TestSupport {

/// A closed polyline around the pixels [x0, x1] x [y0, y1] of a frame, on the tool project's grid of 0.5 mm pixels.
inline Seg::Contour squareContour(int frame, int label, double x0, double y0, double x1, double y1)
{
    Seg::Contour contour;
    contour.type = Seg::Contour::Type::ClosedPolyLine;
    contour.frame = frame;
    contour.label = label;
    contour.points = {{x0 / 2, y0 / 2, 0}, {x1 / 2, y0 / 2, 0}, {x1 / 2, y1 / 2, 0}, {x0 / 2, y1 / 2, 0}};
    return contour;
}

}    // namespace Ombrelix::TestSupport
