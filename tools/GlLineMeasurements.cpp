#include "tools/GlLineMeasurements.h"

#include "sdk/gl/FixedFunctionPipeline.h"
#include "sdk/gl/InstanceManager.h"
#include "sdk/gl/LineRenderer.h"
#include "sdk/gl/RenderState.h"
#include "sdk/gl/TextRenderer.h"
#include "sdk/gl/VertexBuffer.h"
#include "sdk/view/GlView.h"

#include <fmt/format.h>

#include <algorithm>

namespace Ombrelix {

namespace {

double lineWidth(double size)
{
    return std::max(size - 8.0, 1.0);
}

std::vector<Eigen::Vector3f> toFloats(std::vector<Eigen::Vector3d> const& points)
{
    std::vector<Eigen::Vector3f> result;
    for (Eigen::Vector3d const& point : points)
        result.push_back(point.cast<float>());
    return result;
}

}    // namespace

GlLineMeasurements::GlLineMeasurements(AnnotationActionSharedState::LineSettings& settings) : m_settings(settings) {}

GlLineMeasurements::~GlLineMeasurements() = default;

std::string GlLineMeasurements::lengthText(double length)
{
    return fmt::format("{:.2f} mm", length);
}

void GlLineMeasurements::refreshBuffers()
{
    m_points.clear();
    m_colours.clear();
    forEachNamed(GeometricAnnotationKind::LineMeasurement,
                 [&](GeometricAnnotation const& annotation, GeometricAnnotationType const& type, std::string const&) {
                     if (auto const* line = std::get_if<Geometry::LineSegment>(&annotation.geometry))
                     {
                         m_points.insert(m_points.end(), {line->start(), line->end()});
                         m_colours.insert(m_colours.end(), {type.color, type.color});
                     }
                 });
    m_uploaded = false;
    drawingChanged();
}

std::vector<GlGeometricAnnotationOverlay::Label> GlLineMeasurements::labels() const
{
    std::vector<Label> result;
    if (!m_settings.showNames && !m_settings.showLength)
        return result;
    forEachNamed(GeometricAnnotationKind::LineMeasurement,
                 [&](GeometricAnnotation const& annotation, GeometricAnnotationType const& type, std::string const& name) {
                     auto const* line = std::get_if<Geometry::LineSegment>(&annotation.geometry);
                     if (!line)
                         return;
                     std::string const length = lengthText(line->length());
                     std::string const text = m_settings.showNames && m_settings.showLength ? fmt::format("{} ({})", name, length)
                                              : m_settings.showLength                       ? length
                                                                                            : name;
                     result.push_back({text, line->start(), type.color});
                 });
    return result;
}

void GlLineMeasurements::draw(GlView const& view)
{
    if (!isBound() || m_points.empty() || !shownIn(view))
        return;
    auto* const pipeline = GL::InstanceManagerBase::lookup<GL::FixedFunctionPipeline>();
    auto* const lines = GL::InstanceManagerBase::lookup<GL::LineRenderer>();
    if (!pipeline || !lines)
        return;
    if (!m_pointBuffer)
    {
        m_pointBuffer = std::make_unique<GL::VertexBuffer>(GL::VertexBuffer::Usage::StaticDraw);
        m_lineBuffer = std::make_unique<GL::LineBuffer>();
    }
    if (!m_uploaded)
    {
        std::vector<Eigen::Vector4f> colours;
        for (Eigen::Vector4d const& colour : m_colours)
            colours.push_back(colour.cast<float>());
        m_uploaded = m_pointBuffer->setData(toFloats(m_points), colours)
                     && GL::LineRenderer::makeVertexData(m_points, m_colours, GL::Primitive::Lines, *m_lineBuffer);
    }
    GL::BlendingGuard blending;
    lines->render(*m_lineBuffer, GL::LineRenderer::Options({1, 1, 1}, lineWidth(m_settings.size)), view.viewState());
    pipeline->enable(view.viewState());
    pipeline->enablePointSmoothing();
    pipeline->setPointSize(m_settings.size);
    m_pointBuffer->draw(GL::Primitive::Points);
    pipeline->disable();

    drawLabels(view);

    if (GeometricAnnotation const* focus = focused(GeometricAnnotationKind::LineMeasurement))
        if (auto const* line = std::get_if<Geometry::LineSegment>(&focus->geometry))
        {
            AnnotationActionSharedState::LineSettings wider = m_settings;
            wider.size += 5.0;
            wider.showNames = false;
            wider.showLength = false;
            renderSingleLine({line->start(), line->end()}, view, typeOf(*focus)->color.head<3>(), wider);
        }
}

void GlLineMeasurements::renderSingleLine(std::vector<Eigen::Vector3d> const& points, GlView const& view, Eigen::Vector3d const& colour,
                                          AnnotationActionSharedState::LineSettings const& settings)
{
    auto* const pipeline = GL::InstanceManagerBase::lookup<GL::FixedFunctionPipeline>();
    auto* const lines = GL::InstanceManagerBase::lookup<GL::LineRenderer>();
    if (points.empty() || !pipeline || !lines)
        return;
    GL::BlendingGuard blending;
    lines->renderLines(points, GL::LineRenderer::Options(colour, lineWidth(settings.size)), view.viewState(), GL::Primitive::LineStrip);
    GL::VertexBuffer buffer(GL::VertexBuffer::Usage::StaticDraw);
    if (buffer.setData(toFloats(points)))
    {
        pipeline->enable(view.viewState());
        pipeline->setPointSize(settings.size);
        pipeline->enablePointSmoothing();
        pipeline->setDefaultColor(colour);
        buffer.draw(GL::Primitive::Points);
        pipeline->disable();
    }
    if (settings.showLength && points.size() >= 2)
    {
        GL::Font font;
        font.colour = Eigen::Vector4d(colour.x(), colour.y(), colour.z(), 1.0);
        GL::InstanceManagerBase::lookup<GL::TextRenderer>()->renderTextWorld(view.viewState(), points[0], lengthText((points[1] - points[0]).norm()),
                                                                            font);
    }
}

}    // namespace Ombrelix
