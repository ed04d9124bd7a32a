/*
 * Draws a circle as a closed line strip through the line renderer. The base class stores the
 * centre as its single point, while this class adds a radius and two in-plane axes. setAxes keeps
 * those axes perpendicular and of unit length, which outline relies on for a round shape.
 */
#include "sdk/view/GlCircle.h"

#include "sdk/gl/InstanceManager.h"
#include "sdk/gl/LineRenderer.h"
#include "sdk/view/GlView.h"

#include <Eigen/Geometry>

#include <cmath>

namespace Ombrelix {

namespace {

constexpr int circleSegments = 64;

}    // namespace

GlCircle::GlCircle()
{
    // center() reads the first point, so the list must hold one from the start.
    setPoints({Eigen::Vector3d::Zero()});
}

void GlCircle::setAxes(Eigen::Vector3d const& first, Eigen::Vector3d const& second)
{
    // An orthonormal pair in the plane of the two, so that the circle stays round on skewed axes.
    Eigen::Vector3d const u = first.normalized();
    Eigen::Vector3d const v = (second - second.dot(u) * u).normalized();
    // Both are checked before either is stored, so non-finite input leaves the old pair whole.
    if (!u.allFinite() || !v.allFinite())
        return;
    m_firstAxis = u;
    m_secondAxis = v;
}

std::vector<Eigen::Vector3d> GlCircle::outline() const
{
    std::vector<Eigen::Vector3d> points;
    points.reserve(circleSegments + 1);
    // The inclusive end gives 65 points, the last back at the first angle.
    for (int i = 0; i <= circleSegments; ++i)
    {
        double const angle = 2.0 * M_PI * i / circleSegments;
        points.push_back(center() + m_radius * (std::cos(angle) * m_firstAxis + std::sin(angle) * m_secondAxis));
    }
    return points;
}

void GlCircle::draw(GlView const& view)
{
    auto* const lines = GL::InstanceManagerBase::lookup<GL::LineRenderer>();
    if (!visible() || !lines)
        return;
    lines->renderLines(outline(), GL::LineRenderer::Options(colour(), m_lineWidth, matrix()), view.viewState(), GL::Primitive::LineStrip);
}

Geometry::AlignedBox GlCircle::bounds() const
{
    // Encloses the circle at any tilt, sometimes loosely: radius 2 with axes turned 45 degrees
    // gives 2.83, not 2.
    Eigen::Vector3d const extent = m_radius * (m_firstAxis.cwiseAbs() + m_secondAxis.cwiseAbs());
    return {center() - extent, center() + extent};
}

}    // namespace Ombrelix
