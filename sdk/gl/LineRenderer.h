#pragma once

#include "sdk/gl/VertexBuffer.h"

#include <Eigen/Core>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QOpenGLBuffer;
class QOpenGLVertexArrayObject;

namespace Ombrelix::GL {

class Program;
struct ViewState;

/// Quads on the GPU, four vertices each, drawn as the two triangles of a strip through them. The buffers are shared
/// by the contexts of one share group.
class QuadBuffer
{
public:
    explicit QuadBuffer(VertexBuffer::Usage usage);
    ~QuadBuffer();
    QuadBuffer(QuadBuffer const&) = delete;
    QuadBuffer& operator=(QuadBuffer const&) = delete;

    int quadCount() const { return m_quads; }

private:
    friend class LineRenderer;

    /// Replaces the quads with `count` quads of four vertices of `vertexSize` bytes each; false without a context.
    bool upload(void const* vertices, std::size_t vertexSize, int count);

    VertexBuffer::Usage m_usage;
    std::unique_ptr<QOpenGLBuffer> m_vertices;
    std::unique_ptr<QOpenGLBuffer> m_indices;
    int m_quads = 0;
};

/// Line segments on the GPU as `LineRenderer::render` draws them: each segment one quad whose four vertices carry
/// both ends, so that the line program widens it in the view without a geometry stage. Filled by
/// `LineRenderer::makeVertexData`.
class LineBuffer : public QuadBuffer
{
public:
    explicit LineBuffer(VertexBuffer::Usage usage = VertexBuffer::Usage::StaticDraw) : QuadBuffer(usage) {}
};

/// A parallelogram's outline: the edges from `corner` along `side` and `otherSide` and the two opposite them, as
/// lines of `width` pixels in `colour` (RGBA).
struct Outline
{
    Eigen::Vector3d corner = Eigen::Vector3d::Zero();
    Eigen::Vector3d side = Eigen::Vector3d::Zero();
    Eigen::Vector3d otherSide = Eigen::Vector3d::Zero();
    Eigen::Vector4d colour{1.0, 1.0, 1.0, 1.0};
    double width = 1.0;
};

/// Outlines on the GPU as `LineRenderer::render` draws them: each one quad around its four edges, whose four vertices
/// carry the whole outline. Filled by `LineRenderer::makeOutlineData`.
class OutlineBuffer : public QuadBuffer
{
public:
    explicit OutlineBuffer(VertexBuffer::Usage usage = VertexBuffer::Usage::StaticDraw) : QuadBuffer(usage) {}
};

/// Draws lines of any width and stipple pattern (the core profile itself only draws solid 1-pixel lines). One
/// instance per context: `InstanceManagerBase::lookup<LineRenderer>()`.
class LineRenderer
{
public:
    struct Options
    {
        Options() = default;
        Options(Eigen::Vector3d const& colour, double width, Eigen::Matrix4d const& matrix = Eigen::Matrix4d::Identity(),
                std::uint16_t stipplePattern = 0xFFFF, double stippleFactor = 1.0)
            : colour(colour.x(), colour.y(), colour.z(), 1.0), width(width), matrix(matrix),
              stipplePattern(stipplePattern), stippleFactor(stippleFactor)
        {
        }

        /// Multiplies the vertex colours (white for vertices without colour).
        Eigen::Vector4d colour{1.0, 1.0, 1.0, 1.0};
        /// In pixels.
        double width = 1.0;
        /// Applied to the vertices before the view's matrices.
        Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
        /// Which of 16 consecutive runs along each segment are drawn, the lowest bit first; 0xFFFF is solid.
        std::uint16_t stipplePattern = 0xFFFF;
        /// Length of one run in pixels.
        double stippleFactor = 1.0;
    };

    LineRenderer();
    ~LineRenderer();

    /// Draws the buffer's segments with blending on.
    void render(LineBuffer const& buffer, Options const& options, ViewState const& view);
    /// Draws the outlines, in their order, with blending on: each as its four edges drawn by `render` one over the
    /// other (solid, with the same soft rim), but as one quad whose fragments take the coverage of all four, which
    /// is cheaper than four thin quads where the rasteriser pays per triangle and per block of pixels touched.
    void render(OutlineBuffer const& buffer, ViewState const& view);
    /// The same for outlines given here.
    void renderOutlines(std::vector<Outline> const& outlines, ViewState const& view);
    /// The same for points given here (`Lines`: pairs; `LineStrip`: a polyline).
    void renderLines(std::vector<Eigen::Vector3d> const& points, Options const& options, ViewState const& view,
                     Primitive primitive = Primitive::Lines);

    /// Fills a buffer with the segments of the points (`Lines`: pairs; `LineStrip`: a polyline) and their colours
    /// (`colours` empty or one per point). False without a current context, with a colour count that does not match
    /// or with another primitive.
    static bool makeVertexData(std::vector<Eigen::Vector3d> const& points, std::vector<Eigen::Vector4d> const& colours,
                               Primitive primitive, LineBuffer& buffer);

    /// Fills a buffer with the outlines; false without a current context.
    static bool makeOutlineData(std::vector<Outline> const& outlines, OutlineBuffer& buffer);

private:
    /// Draws the buffer's quads with blending on through the program, given the view's matrices after `matrix` and
    /// its size, and the vertex array: the vertices' float attributes (components, offset in a vertex of
    /// `vertexSize` bytes) at locations 0, 1 and on.
    static void drawQuads(char const* programName, QuadBuffer const& buffer, ViewState const& view, Eigen::Matrix4d const& matrix,
                          std::unique_ptr<QOpenGLVertexArrayObject>& array, std::function<void(Program&)> const& setUniforms,
                          std::size_t vertexSize, std::vector<std::pair<int, std::size_t>> const& attributes);

    LineBuffer m_scratch{VertexBuffer::Usage::StreamDraw};
    OutlineBuffer m_outlineScratch{VertexBuffer::Usage::StreamDraw};
    /// Vertex arrays are not shared between contexts: these belong to the renderer's.
    std::unique_ptr<QOpenGLVertexArrayObject> m_array;
    std::unique_ptr<QOpenGLVertexArrayObject> m_outlineArray;
};

}    // namespace Ombrelix::GL
