#pragma once

#include "sdk/view/GlPointBasedAnnotation.h"

namespace Ombrelix {

/// A closed spline through its points (`Seg::Spline`), with dots at the points and its length at the first one.
/// Placing goes on point after point.
class GlSpline : public GlPointBasedAnnotation
{
public:
    /// The length of the curve, "12.35 mm"; empty with fewer than two points.
    std::string displayText() const override;
    /// The curve, fine enough to look smooth, ending where it starts.
    std::vector<Eigen::Vector3d> outline() const override;
    bool takesAnyNumberOfPoints() const override { return true; }

    /// In pixels; 2 at the start.
    double lineWidth() const { return m_lineWidth; }
    void setLineWidth(double width) { m_lineWidth = width; }
    /// The dots at the points, in pixels; 0 draws none. 6 at the start.
    double pointSize() const { return m_pointSize; }
    void setPointSize(double size) { m_pointSize = size; }
    /// Whether the length is written beside the curve; on at the start.
    bool labelTextVisible() const { return m_labelTextVisible; }
    void setLabelTextVisible(bool visible) { m_labelTextVisible = visible; }

    void draw(GlView const& view) override;
    std::string typeName() const override { return "GlSpline"; }

private:
    double m_lineWidth = 2.0;
    double m_pointSize = 6.0;
    bool m_labelTextVisible = true;
};

}    // namespace Ombrelix
