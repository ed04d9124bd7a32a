#pragma once

#include <Eigen/Core>

#include <memory>
#include <vector>

class QOpenGLBuffer;

namespace Ombrelix::GL {

/// How vertices are joined when drawn.
enum class Primitive : int
{
    Points = 0,
    Lines = 1,
    LineStrip = 2,
    Triangles = 3,
    TriangleStrip = 4
};

/// Vertices in a GPU buffer: a position (3 floats, attribute 0) and optionally a colour (RGBA floats, attribute 1)
/// per vertex. The buffer object is shared by the contexts of one share group.
class VertexBuffer
{
public:
    enum class Usage : int
    {
        StaticDraw = 0,
        DynamicDraw = 1,
        StreamDraw = 2
    };

    explicit VertexBuffer(Usage usage = Usage::StaticDraw);
    ~VertexBuffer();
    VertexBuffer(VertexBuffer const&) = delete;
    VertexBuffer& operator=(VertexBuffer const&) = delete;

    /// Replaces the vertices, in the current context; `colours` is empty or has one entry per position. False
    /// without a current context or with a colour count that does not match.
    bool setData(std::vector<Eigen::Vector3f> const& positions, std::vector<Eigen::Vector4f> const& colours = {});

    int vertexCount() const { return m_vertexCount; }
    bool hasColours() const { return m_hasColours; }

    /// Draws the vertices with the bound program. Without colours, attribute 1 reads (1, 1, 1, 1).
    void draw(Primitive primitive) const;

private:
    Usage m_usage;
    std::unique_ptr<QOpenGLBuffer> m_buffer;
    int m_vertexCount = 0;
    bool m_hasColours = false;
};

/// The OpenGL code of a primitive.
unsigned glPrimitive(Primitive primitive);
/// The OpenGL code of a buffer usage (which Qt's buffers take as their usage pattern).
unsigned glUsage(VertexBuffer::Usage usage);

}    // namespace Ombrelix::GL
