#pragma once

#include "files/GeometricAnnotation.h"

#include <Eigen/Core>

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace Ombrelix::GeometricEditing {

using Frame = std::vector<GeometricAnnotation>;
/// The distance on screen between two world points, in pixels.
using ScreenDistance = std::function<double(Eigen::Vector3d const&, Eigen::Vector3d const&)>;

/// How close on screen the pointer must come to a point of this size to hover it: max(size / 2, 10) pixels,
/// compared strictly.
double hoverThreshold(double size);

/// The landmark of the frame nearest to the point in the world (the earlier one on a tie), when it is hovered on
/// screen; a landmark farther in the world is never tested.
std::optional<std::size_t> hoveredLandmark(Frame const& frame, Eigen::Vector3d const& point, ScreenDistance const& distance,
                                           double threshold);

/// The part of a line measurement under the pointer.
struct LineGrab
{
    enum Part : int
    {
        Start = 0,
        End = 1,
        Body = 2
    };

    std::size_t index = 0;
    Eigen::Vector3d grabbed = Eigen::Vector3d::Zero();
    Part part = Start;
    /// From the grabbed point to the line's start and end; zero unless the body was grabbed.
    Eigen::Vector3d toStart = Eigen::Vector3d::Zero();
    Eigen::Vector3d toEnd = Eigen::Vector3d::Zero();

    /// The segment after the grabbed part was moved to the point.
    Geometry::LineSegment movedTo(Geometry::LineSegment const& line, Eigen::Vector3d const& point) const;
};

/// The nearest end point of the frame's lines on screen (starts before ends, earlier lines first on a tie); only
/// when no end point is hovered, the nearest body.
std::optional<LineGrab> hoveredLine(Frame const& frame, Eigen::Vector3d const& point, ScreenDistance const& distance, double threshold);

/// The innermost box of the frame that strictly contains the pixel point, corners compared in pixel coordinates
/// (x and y, and z when `withDepth`); the first hit unless a later one lies strictly inside it.
std::optional<std::size_t> boxAt(Frame const& frame, Eigen::Vector3d const& pixel,
                                 std::function<Eigen::Vector3d(Eigen::Vector3d const&)> const& toPixel, bool withDepth);

/// The frame with the annotations at these indices left out, the others in their order.
Frame without(Frame const& frame, std::vector<unsigned> const& indices);
/// The frame with the annotations at these indices given the type: from the highest index down, each one that
/// changes type is swapped with the last position not yet taken, so the retyped ones end the list.
Frame retyped(Frame const& frame, std::vector<unsigned> indices, unsigned long type);

/// A landmark's point, a box's centre, a line's midpoint.
Eigen::Vector3d centerOf(GeometricAnnotation const& annotation);
/// The geometry kind of an annotation: 0 point, 1 box, 2 line.
int geometryKind(GeometricAnnotation const& annotation);

/// The row of an annotation under its type: the number of annotations of its type before it.
std::size_t rowOf(Frame const& frame, std::size_t index);
/// The index in the frame of row `row` under type `type`.
std::optional<std::size_t> indexOf(Frame const& frame, unsigned long type, std::size_t row);

}    // namespace Ombrelix::GeometricEditing
