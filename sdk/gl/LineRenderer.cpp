/*
 * Draws line segments and outlines as quads of two triangles each, which lets shaders give them
 * width. `makeVertexData` and `makeOutlineData` turn the input into four vertices per quad,
 * `QuadBuffer::upload` stores them with matching indices, and both `render` overloads pass their
 * uniforms and vertex layout to `drawQuads`. `renderLines` and `renderOutlines` do both steps
 * through scratch buffers that are refilled on each call. All of it needs a current context.
 */
#include "sdk/gl/LineRenderer.h"

#include "sdk/gl/GlFunctions.h"
#include "sdk/gl/Program.h"
#include "sdk/gl/RenderState.h"
#include "sdk/gl/ViewState.h"

#include <QOpenGLBuffer>
#include <QOpenGLVertexArrayObject>

#include <algorithm>
#include <cstddef>

namespace Ombrelix::GL {

namespace {

/// A corner of a segment's quad.
struct LineVertex
{
    // Both ends are repeated in all four corners, so each vertex knows the whole segment.
    float start[3];
    float end[3];
    float colour[4];
    // First 0 at the start and 1 at the end of the segment, then -1 or 1 for the side of the line.
    float corner[2];
};

/// A corner of an outline's quad: the whole outline (the corner is the vertex's index in its quad).
struct OutlineVertex
{
    float corner[3];
    float side[3];
    float otherSide[3];
    float colour[4];
    // Stored per vertex, so outlines of different widths share one draw call; lines take their
    // width from a uniform.
    float width;
};

/// A vertex array of the current context, made on first use.
QOpenGLVertexArrayObject* madeArray(std::unique_ptr<QOpenGLVertexArrayObject>& slot)
{
    if (!slot)
    {
        slot = std::make_unique<QOpenGLVertexArrayObject>();
        slot->create();
    }
    return slot.get();
}

/// A buffer of the type and usage, made on first use; null when it cannot be made.
QOpenGLBuffer* madeBuffer(std::unique_ptr<QOpenGLBuffer>& slot, QOpenGLBuffer::Type type, VertexBuffer::Usage usage)
{
    if (!slot)
    {
        slot = std::make_unique<QOpenGLBuffer>(type);
        slot->setUsagePattern(QOpenGLBuffer::UsagePattern(glUsage(usage)));
        // An empty slot after a failure makes the next call try again.
        if (!slot->create())
            slot.reset();
    }
    return slot.get();
}

}    // namespace

QuadBuffer::QuadBuffer(VertexBuffer::Usage usage) : m_usage(usage) {}

QuadBuffer::~QuadBuffer() = default;

// Expects `count` quads of four consecutive vertices, each `vertexSize` bytes, and replaces what
// the buffers held before.
bool QuadBuffer::upload(void const* vertices, std::size_t vertexSize, int count)
{
    QOpenGLBuffer* const vertexBuffer = madeBuffer(m_vertices, QOpenGLBuffer::VertexBuffer, m_usage);
    // Uploaded through the vertex-buffer target, as an index target binds to whatever vertex array is bound;
    // `LineRenderer` binds it as the indices of its own.
    QOpenGLBuffer* const indexBuffer = madeBuffer(m_indices, QOpenGLBuffer::VertexBuffer, m_usage);
    if (!vertexBuffer || !indexBuffer)
        return false;
    std::vector<std::uint32_t> order;
    order.reserve(std::size_t(count) * 6);
    // Corners 1 and 2 form the shared diagonal: the first quad gives 0 1 2, 2 1 3 and the second 4
    // 5 6, 6 5 7.
    for (std::uint32_t first = 0; first < std::uint32_t(count) * 4; first += 4)
        for (std::uint32_t index : {0u, 1u, 2u, 2u, 1u, 3u})
            order.push_back(first + index);
    vertexBuffer->bind();
    vertexBuffer->allocate(vertices, int(vertexSize * 4 * std::size_t(count)));
    vertexBuffer->release();
    indexBuffer->bind();
    indexBuffer->allocate(order.data(), int(order.size() * sizeof(std::uint32_t)));
    indexBuffer->release();
    // Set only once both buffers are filled, as `drawQuads` derives its index count from it.
    m_quads = count;
    return true;
}

LineRenderer::LineRenderer() = default;

LineRenderer::~LineRenderer() = default;

bool LineRenderer::makeVertexData(std::vector<Eigen::Vector3d> const& points, std::vector<Eigen::Vector4d> const& colours,
                                  Primitive primitive, LineBuffer& buffer)
{
    // Colours are either absent or one per point, and only separate lines and strips can be split
    // into segments here.
    if (!functions() || (!colours.empty() && colours.size() != points.size()) ||
        (primitive != Primitive::Lines && primitive != Primitive::LineStrip))
        return false;
    // Five points give segments 0-1 and 2-3 as `Lines`, with the last point dropped, but four
    // segments as a strip.
    std::size_t const step = primitive == Primitive::Lines ? 2 : 1;
    std::vector<LineVertex> corners;
    // Written as `i + 1 <` because `size() - 1` would wrap around for an empty list.
    for (std::size_t i = 0; i + 1 < points.size(); i += step)
    {
        Eigen::Vector3f const start = points[i].cast<float>();
        Eigen::Vector3f const end = points[i + 1].cast<float>();
        auto const corner = [&](std::size_t point, float along, float side) {
            // Each end takes the colour of its own point, or opaque white when no colours were
            // given.
            Eigen::Vector4f const colour = colours.empty() ? Eigen::Vector4f(Eigen::Vector4f::Ones()) : Eigen::Vector4f(colours[point].cast<float>());
            corners.push_back({{start.x(), start.y(), start.z()},
                               {end.x(), end.y(), end.z()},
                               {colour.x(), colour.y(), colour.z(), colour.w()},
                               {along, side}});
        };
        // This order must agree with the index pattern in `upload`: corners 0 and 1 at the start,
        // 2 and 3 at the end.
        corner(i, 0.0f, -1.0f);
        corner(i, 0.0f, 1.0f);
        corner(i + 1, 1.0f, -1.0f);
        corner(i + 1, 1.0f, 1.0f);
    }
    // Without segments this uploads zero quads, which `drawQuads` skips.
    return buffer.upload(corners.data(), sizeof(LineVertex), int(corners.size() / 4));
}

void LineRenderer::render(LineBuffer const& buffer, Options const& options, ViewState const& view)
{
    drawQuads("line", buffer, view, options.matrix, m_array,
              [&](Program& program) {
                  program.setUniform("u_width", float(std::max(options.width, 1.0)));
                  program.setUniform("u_colour", Eigen::Vector4f(options.colour.cast<float>()));
                  program.setUniform("u_pattern", int(options.stipplePattern));
                  // Keeps the factor above zero: 0 or a negative value becomes 0.001.
                  program.setUniform("u_factor", float(std::max(options.stippleFactor, 1e-3)));
              },
              sizeof(LineVertex),
              {{3, offsetof(LineVertex, start)}, {3, offsetof(LineVertex, end)}, {4, offsetof(LineVertex, colour)},
               {2, offsetof(LineVertex, corner)}});
}

bool LineRenderer::makeOutlineData(std::vector<Outline> const& outlines, OutlineBuffer& buffer)
{
    if (!functions())
        return false;
    std::vector<OutlineVertex> corners;
    corners.reserve(4 * outlines.size());
    for (Outline const& outline : outlines)
    {
        Eigen::Vector3f const corner = outline.corner.cast<float>();
        Eigen::Vector3f const side = outline.side.cast<float>();
        Eigen::Vector3f const otherSide = outline.otherSide.cast<float>();
        Eigen::Vector4f const colour = outline.colour.cast<float>();
        // The four copies are identical. Quads start at multiples of four in the buffer, so the
        // vertex index modulo 4 tells the corners apart.
        corners.insert(corners.end(), 4,
                       {{corner.x(), corner.y(), corner.z()},
                        {side.x(), side.y(), side.z()},
                        {otherSide.x(), otherSide.y(), otherSide.z()},
                        {colour.x(), colour.y(), colour.z(), colour.w()},
                        float(std::max(outline.width, 1.0))});
    }
    return buffer.upload(corners.data(), sizeof(OutlineVertex), int(outlines.size()));
}

void LineRenderer::render(OutlineBuffer const& buffer, ViewState const& view)
{
    drawQuads("outline", buffer, view, Eigen::Matrix4d::Identity(), m_outlineArray,
              [&](Program& program) {
                  Eigen::Vector4f const rectangle = view.glViewport().cast<float>();
                  // Origin plus half the extent: a rectangle of 100, 50, 800, 600 has its centre
                  // at 500, 350.
                  program.setUniform("u_viewportCentre", Eigen::Vector2f(rectangle.head<2>() + rectangle.tail<2>() / 2));
              },
              sizeof(OutlineVertex),
              {{3, offsetof(OutlineVertex, corner)}, {3, offsetof(OutlineVertex, side)}, {3, offsetof(OutlineVertex, otherSide)},
               {4, offsetof(OutlineVertex, colour)}, {1, offsetof(OutlineVertex, width)}});
}

// The position of an entry in `attributes` is its shader location, so the lists given by the
// `render` overloads must keep the order the programs declare. Each entry holds the number of
// floats and the byte offset in the vertex.
void LineRenderer::drawQuads(char const* programName, QuadBuffer const& buffer, ViewState const& view, Eigen::Matrix4d const& matrix,
                             std::unique_ptr<QOpenGLVertexArrayObject>& array, std::function<void(Program&)> const& setUniforms,
                             std::size_t vertexSize, std::vector<std::pair<int, std::size_t>> const& attributes)
{
    QOpenGLFunctions_4_1_Core* const gl = functions();
    Program* const program = Program::shared(programName);
    // The zero test also protects the buffer pointers used below, which are null until an upload
    // has made them.
    if (!gl || buffer.m_quads == 0 || !program || !program->bind())
        return;
    BlendingGuard blending;
    view.apply();
    // `matrix` acts on the points before the view does. The product is formed in double and
    // rounded once, so large translations that cancel lose less precision.
    program->setUniform("u_modelViewProjection", Eigen::Matrix4f((view.modelViewProjection() * matrix).cast<float>()));
    program->setUniform("u_viewportSize", Eigen::Vector2f(float(view.viewport[2]), float(view.viewport[3])));
    setUniforms(*program);
    {
        // The inner scope unbinds the vertex array before the program is released.
        QOpenGLVertexArrayObject::Binder bound(madeArray(array));
        buffer.m_vertices->bind();
        // The index binding is stored in the bound vertex array, so this has to follow the binder.
        // It goes through the raw call because `m_indices` was made as a vertex buffer and its own
        // `bind` would use that target.
        gl->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer.m_indices->bufferId());
        for (std::size_t location = 0; location < attributes.size(); ++location)
        {
            auto const [components, offset] = attributes[location];
            gl->glEnableVertexAttribArray(GLuint(location));
            // Records the buffer bound as vertex buffer at this moment, hence `m_vertices->bind()`
            // above. It is set again for each draw because one vertex array serves every buffer of
            // its kind.
            gl->glVertexAttribPointer(GLuint(location), components, GL_FLOAT, GL_FALSE, GLsizei(vertexSize),
                                      reinterpret_cast<void const*>(offset));
        }
        // Six indices per quad; the null pointer means offset 0 in the bound index buffer.
        gl->glDrawElements(GL_TRIANGLES, GLsizei(6 * buffer.m_quads), GL_UNSIGNED_INT, nullptr);
        buffer.m_vertices->release();
    }
    program->release();
}

void LineRenderer::renderOutlines(std::vector<Outline> const& outlines, ViewState const& view)
{
    if (!outlines.empty() && makeOutlineData(outlines, m_outlineScratch))
        render(m_outlineScratch, view);
}

void LineRenderer::renderLines(std::vector<Eigen::Vector3d> const& points, Options const& options, ViewState const& view,
                               Primitive primitive)
{
    // Fewer than two points make no segment. The empty colour list leaves all vertices white.
    if (points.size() < 2 || !makeVertexData(points, {}, primitive, m_scratch))
        return;
    render(m_scratch, options, view);
}

}    // namespace Ombrelix::GL
