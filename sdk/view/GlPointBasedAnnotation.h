#pragma once

#include "sdk/view/GlObject.h"

#include <Eigen/Core>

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

    /// What the annotation says about itself (a line its length).
    virtual std::string displayText() const = 0;

    Geometry::AlignedBox bounds() const override;

protected:
    /// Draws a line strip through `line` and a dot at every point of the annotation.
    void drawLineAndDots(GlView const& view, std::vector<Eigen::Vector3d> const& line, Eigen::Vector3d const& colour, double width,
                         double dotSize) const;

private:
    std::vector<Eigen::Vector3d> m_points;
    bool m_selected = false;
    Eigen::Vector3d m_colour{1.0, 1.0, 0.0};
};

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

/// A contour through its points, open or closed, with a dot at each point. The line may follow a curve computed
/// elsewhere (the samples of a spline through the points) instead of the points themselves.
class GlPolyLine : public GlPointBasedAnnotation
{
public:
    bool closed() const { return m_closed; }
    void setClosed(bool closed) { m_closed = closed; }
    /// The drawn line; empty: the points.
    void setCurve(std::vector<Eigen::Vector3d> curve) { m_curve = std::move(curve); }
    void setLineWidth(double width) { m_lineWidth = width; }
    void setPointSize(double size) { m_pointSize = size; }
    /// The line as drawn, closed by repeating its first point.
    std::vector<Eigen::Vector3d> line() const;

    std::string displayText() const override { return {}; }
    void draw(GlView const& view) override;
    std::string typeName() const override { return "GlPolyLine"; }

private:
    bool m_closed = true;
    std::vector<Eigen::Vector3d> m_curve;
    double m_lineWidth = 3.0;
    double m_pointSize = 10.0;
};

}    // namespace Ombrelix
