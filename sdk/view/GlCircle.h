#pragma once

#include "sdk/view/GlPointBasedAnnotation.h"

#include <Eigen/Core>

namespace Ombrelix {

/// A circle of a radius in millimetres around a world point, in the plane of two axes (their lengths do not
/// matter): the outline of a brush that follows the pointer. Its only point is the centre.
class GlCircle : public GlPointBasedAnnotation
{
public:
    GlCircle();

    Eigen::Vector3d center() const { return points().front(); }
    void setCenter(Eigen::Vector3d const& center) { setPoints({center}); }
    /// Directions spanning the circle's plane, for instance a view's pixel steps.
    void setAxes(Eigen::Vector3d const& first, Eigen::Vector3d const& second);
    double radius() const { return m_radius; }
    void setRadius(double radius) { m_radius = radius; }
    double lineWidth() const { return m_lineWidth; }
    void setLineWidth(double width) { m_lineWidth = width; }

    /// Points of the outline, closed.
    std::vector<Eigen::Vector3d> outline() const override;
    std::string displayText() const override { return {}; }
    void draw(GlView const& view) override;
    Geometry::AlignedBox bounds() const override;
    std::string typeName() const override { return "GlCircle"; }

private:
    Eigen::Vector3d m_firstAxis = Eigen::Vector3d::UnitX();
    Eigen::Vector3d m_secondAxis = Eigen::Vector3d::UnitY();
    double m_radius = 1.0;
    double m_lineWidth = 2.0;
};

}    // namespace Ombrelix
