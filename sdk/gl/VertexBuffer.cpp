/*
 * Holds vertices in one buffer object, all positions first and then all colours, and draws them
 * through a vertex array of the current context. `setData` creates the buffer on its first call
 * and refills it later; `draw` relies on the layout, count and colour flag it left, and does
 * nothing while there are no vertices.
 */
#include "sdk/gl/VertexBuffer.h"

#include "sdk/gl/GlFunctions.h"
#include "sdk/gl/InstanceManager.h"

#include <QOpenGLBuffer>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLVertexArrayObject>

namespace Ombrelix::GL {

namespace {

/// Vertex arrays are not shared between contexts: each context binds its buffers through its own.
struct ScratchVertexArray
{
    // The array belongs to the context that is current at this moment, so one must be current when
    // an instance is made.
    ScratchVertexArray() { array.create(); }
    QOpenGLVertexArrayObject array;
};

}    // namespace

unsigned glPrimitive(Primitive primitive)
{
    switch (primitive)
    {
    case Primitive::Points: return GL_POINTS;
    case Primitive::Lines: return GL_LINES;
    case Primitive::LineStrip: return GL_LINE_STRIP;
    case Primitive::Triangles: return GL_TRIANGLES;
    case Primitive::TriangleStrip: return GL_TRIANGLE_STRIP;
    }
    return GL_POINTS;
}

unsigned glUsage(VertexBuffer::Usage usage)
{
    switch (usage)
    {
    case VertexBuffer::Usage::DynamicDraw: return GL_DYNAMIC_DRAW;
    case VertexBuffer::Usage::StreamDraw: return GL_STREAM_DRAW;
    case VertexBuffer::Usage::StaticDraw: break;
    }
    return GL_STATIC_DRAW;
}

VertexBuffer::VertexBuffer(Usage usage) : m_usage(usage) {}

// Defined here because the header only declares `QOpenGLBuffer`, and the `unique_ptr` needs the
// full type to delete it.
VertexBuffer::~VertexBuffer() = default;

bool VertexBuffer::setData(std::vector<Eigen::Vector3f> const& positions, std::vector<Eigen::Vector4f> const& colours)
{
    // Checked before anything changes, so mismatched colours leave the former vertices in place.
    if (!functions() || (!colours.empty() && colours.size() != positions.size()))
        return false;
    if (!m_buffer)
    {
        m_buffer = std::make_unique<QOpenGLBuffer>(QOpenGLBuffer::VertexBuffer);
        // Has to precede `allocate`, which hands the pattern to OpenGL.
        m_buffer->setUsagePattern(QOpenGLBuffer::UsagePattern(glUsage(m_usage)));
        if (!m_buffer->create())
        {
            // Dropped so that the next call tries to create it again.
            m_buffer.reset();
            return false;
        }
    }
    int const positionBytes = int(positions.size() * sizeof(Eigen::Vector3f));
    int const colourBytes = int(colours.size() * sizeof(Eigen::Vector4f));
    m_buffer->bind();
    // Discards the old contents, so both parts are written anew. For 100 coloured vertices,
    // positions take bytes 0 to 1199 and colours the 1600 bytes from 1200.
    m_buffer->allocate(positionBytes + colourBytes);
    if (positionBytes > 0)
        m_buffer->write(0, positions.data(), positionBytes);
    if (colourBytes > 0)
        m_buffer->write(positionBytes, colours.data(), colourBytes);
    m_buffer->release();
    m_vertexCount = int(positions.size());
    m_hasColours = !colours.empty();
    return true;
}

void VertexBuffer::draw(Primitive primitive) const
{
    QOpenGLFunctions_4_1_Core* const gl = functions();
    auto* const scratch = InstanceManagerBase::lookup<ScratchVertexArray>();
    if (!gl || !scratch || !m_buffer || m_vertexCount == 0)
        return;
    QOpenGLVertexArrayObject::Binder bound(&scratch->array);
    m_buffer->bind();
    gl->glEnableVertexAttribArray(0);
    // Records the buffer bound at this moment, so the bind above must come first. Stride 0 means
    // tightly packed.
    gl->glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    if (m_hasColours)
    {
        gl->glEnableVertexAttribArray(1);
        // With a buffer bound, the pointer is a byte offset into it: the end of the positions,
        // 1200 for 100 vertices.
        gl->glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, 0,
                                  reinterpret_cast<void const*>(std::size_t(m_vertexCount) * sizeof(Eigen::Vector3f)));
    }
    else
    {
        // The vertex array is reused between draws, so attribute 1 may still be enabled from a
        // coloured buffer.
        gl->glDisableVertexAttribArray(1);
        // The constant value of a disabled attribute is kept by the context, not the vertex array,
        // so it is set at each such draw.
        QOpenGLContext::currentContext()->functions()->glVertexAttrib4f(1, 1.0f, 1.0f, 1.0f, 1.0f);
    }
    gl->glDrawArrays(glPrimitive(primitive), 0, m_vertexCount);
    m_buffer->release();
}

}    // namespace Ombrelix::GL
