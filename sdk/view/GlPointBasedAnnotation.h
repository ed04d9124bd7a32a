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

    /// The polyline the annotation draws through its points; its segments are what a pointer grabs.
    virtual std::vector<Eigen::Vector3d> outline() const { return m_points; }
    /// Whether placing goes on point after point (until ended) rather than stopping at the second point.
    virtual bool takesAnyNumberOfPoints() const { return false; }

    Geometry::AlignedBox bounds() const override;

protected:
    /// Draws the outline in the annotation's colour (orange when selected), dots of `pointSize` pixels at the points
    /// when it is above 0, and the display text at the first point when `withText` is set.
    void drawOutline(GlView const& view, double lineWidth, double pointSize, bool withText) const;

private:
    std::vector<Eigen::Vector3d> m_points;
    bool m_selected = false;
    Eigen::Vector3d m_colour{1.0, 1.0, 0.0};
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

}    // namespace Ombrelix
