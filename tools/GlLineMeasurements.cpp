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

void GlLineMeasurements::collectSegments(std::optional<ShownSlab> const& slab, std::vector<Eigen::Vector3d>& points,
                                         std::vector<Eigen::Vector4d>& colours) const
{
    forEachNamed(GeometricAnnotationKind::LineMeasurement,
                 [&](GeometricAnnotation const& annotation, GeometricAnnotationType const& type, std::string const&) {
                     if (auto const* line = std::get_if<Geometry::LineSegment>(&annotation.geometry))
                     {
                         points.insert(points.end(), {line->start(), line->end()});
                         colours.insert(colours.end(), {type.color, type.color});
                     }
                 },
                 slab);
}

bool GlLineMeasurements::upload(std::vector<Eigen::Vector3d> const& points, std::vector<Eigen::Vector4d> const& colours, Buffers& buffers)
{
    if (!buffers.points)
    {
        buffers.points = std::make_unique<GL::VertexBuffer>(GL::VertexBuffer::Usage::StaticDraw);
        buffers.lines = std::make_unique<GL::LineBuffer>();
    }
    std::vector<Eigen::Vector4f> floatColours;
    for (Eigen::Vector4d const& colour : colours)
        floatColours.push_back(colour.cast<float>());
    return buffers.points->setData(toFloats(points), floatColours)
           && GL::LineRenderer::makeVertexData(points, colours, GL::Primitive::Lines, *buffers.lines);
}

void GlLineMeasurements::refreshBuffers()
{
    m_points.clear();
    m_colours.clear();
    collectSegments(std::nullopt, m_points, m_colours);
    m_uploaded = false;
    drawingChanged();
}

std::vector<GlGeometricAnnotationOverlay::Label> GlLineMeasurements::labels(std::optional<ShownSlab> const& slab) const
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
                 },
                 slab);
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
    if (!m_uploaded)
        m_uploaded = upload(m_points, m_colours, m_frameBuffers);
    // A slice view draws only the lines that reach its slice; the buffers of the whole frame serve while all do.
    std::optional<ShownSlab> const slab = shownSlab(view);
    Buffers const* drawn = &m_frameBuffers;
    if (slab)
    {
        std::vector<Eigen::Vector3d> points;
        std::vector<Eigen::Vector4d> colours;
        collectSegments(slab, points, colours);
        if (points.size() != m_points.size())
            drawn = !points.empty() && upload(points, colours, m_slabBuffers) ? &m_slabBuffers : nullptr;
    }
    GL::BlendingGuard blending;
    if (drawn)
    {
        lines->render(*drawn->lines, GL::LineRenderer::Options({1, 1, 1}, lineWidth(m_settings.size)), view.viewState());
        pipeline->enable(view.viewState());
        pipeline->enablePointSmoothing();
        pipeline->setPointSize(m_settings.size);
        drawn->points->draw(GL::Primitive::Points);
        pipeline->disable();
    }

    drawLabels(view);

    GeometricAnnotation const* focus = focused(GeometricAnnotationKind::LineMeasurement);
    if (focus && (!slab || slab->meets(*focus)))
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
