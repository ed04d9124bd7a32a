#include "sdk/gl/LineRenderer.h"

#include "sdk/gl/GlFunctions.h"
#include "sdk/gl/Program.h"
#include "sdk/gl/RenderState.h"
#include "sdk/gl/ViewState.h"

namespace Ombrelix::GL {

LineRenderer::LineRenderer() = default;

LineRenderer::~LineRenderer() = default;

bool LineRenderer::makeVertexData(std::vector<Eigen::Vector3d> const& points, std::vector<Eigen::Vector4d> const& colours,
                                  Primitive, VertexBuffer& buffer)
{
    std::vector<Eigen::Vector3f> positions;
    positions.reserve(points.size());
    for (Eigen::Vector3d const& point : points)
        positions.push_back(point.cast<float>());
    std::vector<Eigen::Vector4f> converted;
    converted.reserve(colours.size());
    for (Eigen::Vector4d const& colour : colours)
        converted.push_back(colour.cast<float>());
    return buffer.setData(positions, converted);
}

void LineRenderer::render(VertexBuffer const& buffer, Primitive primitive, Options const& options, ViewState const& view)
{
    if (primitive != Primitive::Lines && primitive != Primitive::LineStrip)
        return;
    Program* const program = Program::shared("line");
    if (!program || !program->bind())
        return;
    BlendingGuard blending;
    view.apply();
    program->setUniform("u_modelViewProjection", Eigen::Matrix4f((view.modelViewProjection() * options.matrix).cast<float>()));
    program->setUniform("u_viewportSize", Eigen::Vector2f(float(view.viewport[2]), float(view.viewport[3])));
    program->setUniform("u_width", float(std::max(options.width, 1.0)));
    program->setUniform("u_colour", Eigen::Vector4f(options.colour.cast<float>()));
    program->setUniform("u_pattern", int(options.stipplePattern));
    program->setUniform("u_factor", float(std::max(options.stippleFactor, 1e-3)));
    buffer.draw(primitive);
    program->release();
}

void LineRenderer::renderLines(std::vector<Eigen::Vector3d> const& points, Options const& options, ViewState const& view,
                               Primitive primitive)
{
    if (points.size() < 2 || !makeVertexData(points, {}, primitive, m_scratch))
        return;
    render(m_scratch, primitive, options, view);
}

}    // namespace Ombrelix::GL
