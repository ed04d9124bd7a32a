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
    /// The same for points given here (`Lines`: pairs; `LineStrip`: a polyline).
    void renderLines(std::vector<Eigen::Vector3d> const& points, Options const& options, ViewState const& view,
                     Primitive primitive = Primitive::Lines);

    /// Fills a buffer with the segments of the points (`Lines`: pairs; `LineStrip`: a polyline) and their colours
    /// (`colours` empty or one per point). False without a current context, with a colour count that does not match
    /// or with another primitive.
    static bool makeVertexData(std::vector<Eigen::Vector3d> const& points, std::vector<Eigen::Vector4d> const& colours,
                               Primitive primitive, LineBuffer& buffer);

private:
    LineBuffer m_scratch{VertexBuffer::Usage::StreamDraw};
    /// Vertex arrays are not shared between contexts: this one belongs to the renderer's.
    std::unique_ptr<QOpenGLVertexArrayObject> m_array;
};

}    // namespace Ombrelix::GL
