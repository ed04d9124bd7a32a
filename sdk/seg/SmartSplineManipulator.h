#pragma once

#include "sdk/view/PointBasedAnnotationManipulator.h"

#include <memory>

namespace Ombrelix {

class GlSmartSpline;
class SharedImage;

/// Draws a smart spline on one 2D frame: while placing, every left press sets a point, moved onto the strongest
/// edge within `snapRadius` pixels, and the path from the previous point follows the image's edges (intelligent
/// scissors); between presses the path follows the pointer. A right press sets the last point and closes the path
/// back to the first. Closed, the spline is edited as a contour (`PointBasedAnnotationManipulator`).
class SmartSplineManipulator : public PointBasedAnnotationManipulator
{
public:
    /// Pixels around a pressed point in which it looks for the strongest edge.
    static constexpr int snapRadius = 3;

    /// Reads the frame's voxels once (its first slice and channel, stretched to 8 bits).
    SmartSplineManipulator(GlSmartSpline& spline, std::shared_ptr<SharedImage const> frame);
    ~SmartSplineManipulator() override;

    GUI::EventResult handleMouseEvent(GUI::MouseEvent const& event, GUI::View& view) override;
    /// Takes these as the set points and traces the path through them again (closed unless still placing).
    void setPoints(std::vector<Eigen::Vector3d> const& points) override;

private:
    class EdgePaths;

    /// Sets a point (snapped) and extends the path to it.
    void addPoint(Eigen::Vector3d const& world);
    /// Joins the path back to the first point.
    void close();
    /// Appends the edge path from one set point to the next, without its first point (and without its last one
    /// when `closing`, which ends at the start of the path).
    void appendPiece(Eigen::Vector3d const& from, Eigen::Vector3d const& to, bool closing);

    GlSmartSpline& m_spline;
    std::unique_ptr<EdgePaths> m_edges;
    /// The path through the set points so far.
    std::vector<Eigen::Vector3d> m_path;
};

}    // namespace Ombrelix
