#pragma once

#include "sdk/view/GlObject.h"

#include <Eigen/Core>

#include <optional>
#include <string>
#include <vector>

namespace Ombrelix {

/// An annotation drawn through a list of world points (millimetres), which describes itself in a short text.
/// Selected annotations are drawn highlighted.
class GlPointBasedAnnotation : public GlObject
{
public:
    std::vector<Eigen::Vector3d> const& points() const { return m_points; }
    void setPoints(std::vector<Eigen::Vector3d> const& points) { m_points = points; }

    bool selected() const { return m_selected; }
    void setSelected(bool selected) { m_selected = selected; }

    /// RGB, 0 to 1.
    Eigen::Vector3d const& colour() const { return m_colour; }
    void setColour(Eigen::Vector3d const& colour) { m_colour = colour; }

    /// Where the next point would go (the pointer while points are placed): a thin line runs to it from the last
    /// point. It is none of the points.
    std::optional<Eigen::Vector3d> const& nextPoint() const { return m_nextPoint; }
    void setNextPoint(std::optional<Eigen::Vector3d> const& point) { m_nextPoint = point; }

    /// What the annotation says about itself (a line its length).
    virtual std::string displayText() const = 0;

    /// The polyline the annotation draws through its points; its segments are what a pointer grabs.
    virtual std::vector<Eigen::Vector3d> outline() const { return m_points; }
    /// Whether placing goes on point after point (until ended) rather than stopping at the second point.
    virtual bool takesAnyNumberOfPoints() const { return false; }

    Geometry::AlignedBox bounds() const override;

protected:
    /// Draws the outline in the annotation's colour (orange when selected), dots of `pointSize` pixels at the points
    /// when it is above 0, the line on to the next point, and the display text at the first point when `withText` is
    /// set.
    void drawOutline(GlView const& view, double lineWidth, double pointSize, bool withText) const;

private:
    std::vector<Eigen::Vector3d> m_points;
    bool m_selected = false;
    Eigen::Vector3d m_colour{1.0, 1.0, 0.0};
    std::optional<Eigen::Vector3d> m_nextPoint;
};

/// "12.35 mm".
std::string lengthText(double millimetres);

/// A polyline with dots at its points, labelled with its length at the first point.
class GlLine : public GlPointBasedAnnotation
{
public:
    /// The sum of the segment lengths, "12.35 mm"; empty without a segment.
    std::string displayText() const override;
    double length() const;

    void draw(GlView const& view) override;
    std::string typeName() const override { return "GlLine"; }
};

/// A contour through its points, open or closed, with a dot at each point; placing goes on point after point. The
/// outline may follow a curve computed elsewhere (the samples of a spline through the points) instead of the points.
class GlPolyLine : public GlPointBasedAnnotation
{
public:
    bool closed() const { return m_closed; }
    void setClosed(bool closed) { m_closed = closed; }
    /// The drawn curve; empty: the points.
    std::vector<Eigen::Vector3d> const& curve() const { return m_curve; }
    void setCurve(std::vector<Eigen::Vector3d> curve) { m_curve = std::move(curve); }
    double lineWidth() const { return m_lineWidth; }
    void setLineWidth(double width) { m_lineWidth = width; }
    void setPointSize(double size) { m_pointSize = size; }

    /// The curve (or the points), closed by repeating its first point.
    std::vector<Eigen::Vector3d> outline() const override;
    bool takesAnyNumberOfPoints() const override { return true; }
    std::string displayText() const override { return {}; }
    void draw(GlView const& view) override;
    std::string typeName() const override { return "GlPolyLine"; }

private:
    bool m_closed = true;
    std::vector<Eigen::Vector3d> m_curve;
    double m_lineWidth = 3.0;
    double m_pointSize = 10.0;
};

/// A closed loop drawn freehand: its points are the pointer's track, joined back to the start, drawn without dots.
class GlLoop : public GlPolyLine
{
public:
    GlLoop() { setClosed(true); }
    /// The track the loop was drawn along.
    std::vector<Eigen::Vector3d> const& internalPoints() const { return points(); }
    void draw(GlView const& view) override;
    std::string typeName() const override { return "GlLoop"; }
};

/// A closed contour that follows the edges of an image: its points are the places the user set (dots), its curve the
/// edge path through them (`SmartSplineManipulator` traces it).
class GlSmartSpline : public GlPolyLine
{
public:
    /// Path points between two control points of `controlPoints`.
    static constexpr std::size_t controlPointSpacing = 6;

    GlSmartSpline() { setClosed(true); }
    /// The control points of a spline that follows the edge path: every `controlPointSpacing`-th point of the path
    /// (the set points while there is no path yet).
    std::vector<Eigen::Vector3d> controlPoints() const;
    std::string typeName() const override { return "GlSmartSpline"; }
};

}    // namespace Ombrelix
