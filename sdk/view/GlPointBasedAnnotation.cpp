/*
 * Draws annotations defined by point lists: measured lines, contours, freehand loops and
 * edge-following splines. The draw methods of the derived classes choose widths, dot size and
 * text, then call drawOutline, which asks the virtual outline and displayText for what to show. A
 * contour's outline follows its separate curve when there is one, while dots stay at the points
 * themselves.
 */
#include "sdk/view/GlPointBasedAnnotation.h"

#include "sdk/gl/FixedFunctionPipeline.h"
#include "sdk/gl/InstanceManager.h"
#include "sdk/gl/LineRenderer.h"
#include "sdk/gl/RenderState.h"
#include "sdk/gl/TextRenderer.h"
#include "sdk/gl/VertexBuffer.h"
#include "sdk/view/GlView.h"

#include <Eigen/Geometry>
#include <fmt/format.h>

#include <algorithm>

namespace Ombrelix {

Geometry::AlignedBox GlPointBasedAnnotation::bounds() const
{
    if (m_points.empty())
        return {};
    Eigen::Vector3d low = m_points.front(), high = m_points.front();
    for (Eigen::Vector3d const& point : m_points)
    {
        low = low.cwiseMin(point);
        high = high.cwiseMax(point);
    }
    return {low, high};
}

// Adds up the segments, so points (0,0,0), (3,4,0), (3,4,2) give 5 + 2 = 7; fewer than two points
// give 0.
double GlLine::length() const
{
    double sum = 0.0;
    for (std::size_t i = 1; i < points().size(); ++i)
        sum += (points()[i] - points()[i - 1]).norm();
    return sum;
}

std::string lengthText(double millimetres)
{
    return fmt::format("{:.2f} mm", millimetres);
}

std::string GlLine::displayText() const
{
    return points().size() < 2 ? std::string() : lengthText(length());
}

void GlLine::draw(GlView const& view)
{
    // Dots scale with the line: 9 pixels on a selected line of 3, otherwise 6 on 2.
    double const width = selected() ? 3.0 : 2.0;
    drawOutline(view, width, width * 3.0, true);
}

void GlPointBasedAnnotation::drawOutline(GlView const& view, double lineWidth, double pointSize, bool withText) const
{
    auto* const pipeline = GL::InstanceManagerBase::lookup<GL::FixedFunctionPipeline>();
    auto* const lines = GL::InstanceManagerBase::lookup<GL::LineRenderer>();
    // Pipeline and line renderer are both required, whereas a missing text renderer only costs the
    // label.
    if (!visible() || points().empty() || !pipeline || !lines)
        return;
    Eigen::Vector3d const colour = selected() ? Eigen::Vector3d(1.0, 0.5, 0.0) : this->colour();
    GL::BlendingGuard blending;
    lines->renderLines(outline(), GL::LineRenderer::Options(colour, lineWidth, matrix()), view.viewState(), GL::Primitive::LineStrip);
    // Half the outline's width but at least one pixel: 3 becomes 1.5, and 1 stays 1.
    if (m_nextPoint)
        lines->renderLines({points().back(), *m_nextPoint}, GL::LineRenderer::Options(colour, std::max(1.0, lineWidth / 2.0), matrix()),
                           view.viewState(), GL::Primitive::LineStrip);

    std::vector<Eigen::Vector3f> dots;
    // The line renderer receives the object's matrix in its options; the dots get it applied here,
    // in double precision before the cast to float.
    for (Eigen::Vector3d const& point : points())
        dots.push_back((matrix() * point.homogeneous()).head<3>().cast<float>());
    GL::VertexBuffer buffer(GL::VertexBuffer::Usage::StreamDraw);
    if (pointSize > 0.0 && buffer.setData(dots))
    {
        pipeline->enable(view.viewState());
        pipeline->setPointSize(pointSize);
        pipeline->enablePointSmoothing();
        pipeline->setDefaultColor(colour);
        buffer.draw(GL::Primitive::Points);
        pipeline->disable();
    }
    if (auto* const text = GL::InstanceManagerBase::lookup<GL::TextRenderer>(); withText && text && points().size() >= 2)
    {
        GL::Font font;
        font.colour = Eigen::Vector4d(colour.x(), colour.y(), colour.z(), 1.0);
        text->renderTextWorld(view.viewState(), (matrix() * points().front().homogeneous()).head<3>(), displayText(), font);
    }
}

}    // namespace Ombrelix

namespace Ombrelix {

std::vector<Eigen::Vector3d> GlPolyLine::outline() const
{
    std::vector<Eigen::Vector3d> drawn = m_curve.empty() ? points() : m_curve;
    // Two points are left open, as closing them would only retrace their one segment. Four points
    // become five.
    if (m_closed && drawn.size() > 2)
        drawn.push_back(drawn.front());
    return drawn;
}

void GlPolyLine::draw(GlView const& view)
{
    drawOutline(view, m_lineWidth, m_pointSize, false);
}

}    // namespace Ombrelix

namespace Ombrelix {

void GlLoop::draw(GlView const& view)
{
    // A dot size of 0 makes drawOutline skip the dots, whatever point size is set.
    drawOutline(view, lineWidth(), 0.0, false);
}

std::vector<Eigen::Vector3d> GlSmartSpline::controlPoints() const
{
    if (curve().empty())
        return points();
    std::vector<Eigen::Vector3d> sampled;
    // Sampling starts at the first curve point: a curve of 20 points yields those at 0, 6, 12 and
    // 18.
    for (std::size_t i = 0; i < curve().size(); i += controlPointSpacing)
        sampled.push_back(curve()[i]);
    return sampled;
}

}    // namespace Ombrelix
