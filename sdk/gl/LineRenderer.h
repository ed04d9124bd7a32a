#pragma once

#include "sdk/gl/VertexBuffer.h"

#include <Eigen/Core>

#include <cstdint>
#include <memory>
#include <vector>

class QOpenGLBuffer;
class QOpenGLVertexArrayObject;

namespace Ombrelix::GL {

struct ViewState;

/// Line segments on the GPU as `LineRenderer::render` draws them: each segment one quad whose four vertices carry
/// both ends, so that the line program widens it in the view without a geometry stage. Filled by
/// `LineRenderer::makeVertexData`; the buffers are shared by the contexts of one share group.
class LineBuffer
{
public:
    explicit LineBuffer(VertexBuffer::Usage usage = VertexBuffer::Usage::StaticDraw);
    ~LineBuffer();
    LineBuffer(LineBuffer const&) = delete;
    LineBuffer& operator=(LineBuffer const&) = delete;

    int segmentCount() const { return m_segments; }

private:
    friend class LineRenderer;

    VertexBuffer::Usage m_usage;
    std::unique_ptr<QOpenGLBuffer> m_vertices;
    std::unique_ptr<QOpenGLBuffer> m_indices;
    int m_segments = 0;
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

/// Outlines on the GPU as `LineRenderer::render` draws them: each one quad around its four edges. Filled by
/// `LineRenderer::makeOutlineData`; the buffer is shared by the contexts of one share group.
class OutlineBuffer
{
public:
    explicit OutlineBuffer(VertexBuffer::Usage usage = VertexBuffer::Usage::StaticDraw);
    ~OutlineBuffer();
    OutlineBuffer(OutlineBuffer const&) = delete;
    OutlineBuffer& operator=(OutlineBuffer const&) = delete;

    int outlineCount() const { return m_outlines; }

private:
    friend class LineRenderer;

    VertexBuffer::Usage m_usage;
    std::unique_ptr<QOpenGLBuffer> m_buffer;
    int m_outlines = 0;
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
    LineBuffer m_scratch{VertexBuffer::Usage::StreamDraw};
    OutlineBuffer m_outlineScratch{VertexBuffer::Usage::StreamDraw};
    /// Vertex arrays are not shared between contexts: these belong to the renderer's (the outlines' attributes
    /// advance per instance).
    std::unique_ptr<QOpenGLVertexArrayObject> m_array;
    std::unique_ptr<QOpenGLVertexArrayObject> m_outlineArray;
};

}    // namespace Ombrelix::GL
