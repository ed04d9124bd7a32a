/*
 * Wraps a Qt framebuffer object that is known to be complete. `create` tests the context, the size
 * and the finished target before calling the private constructor, which is why the other methods
 * use `m_target` without a check.
 */
#include "sdk/gl/Framebuffer.h"

#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>

namespace Ombrelix::GL {

Framebuffer::Framebuffer(std::unique_ptr<QOpenGLFramebufferObject> target) : m_target(std::move(target)) {}

// Defaulted here because the header only forward-declares the type that `unique_ptr` has to
// delete.
Framebuffer::~Framebuffer() = default;

Utils::Expected<std::unique_ptr<Framebuffer>> Framebuffer::create(QSize const& size)
{
    if (!QOpenGLContext::currentContext())
        return Utils::makeUnexpected("No OpenGL context is current");
    if (size.isEmpty())
        return Utils::makeUnexpected("A framebuffer needs a size of at least one pixel");
    QOpenGLFramebufferObjectFormat format;
    format.setAttachment(QOpenGLFramebufferObject::Depth);
    format.setInternalTextureFormat(0x8058);    // GL_RGBA8
    auto target = std::make_unique<QOpenGLFramebufferObject>(size, format);
    if (!target->isValid())
        return Utils::makeUnexpected("The framebuffer is not complete");
    // `make_unique` cannot reach the private constructor.
    return std::unique_ptr<Framebuffer>(new Framebuffer(std::move(target)));
}

QSize Framebuffer::size() const
{
    return m_target->size();
}

unsigned Framebuffer::handle() const
{
    return m_target->handle();
}

bool Framebuffer::bind()
{
    return m_target->bind();
}

void Framebuffer::release()
{
    m_target->release();
}

QImage Framebuffer::toImage() const
{
    // OpenGL keeps the bottom row first; `true` asks Qt to flip it.
    return m_target->toImage(true);
}

}    // namespace Ombrelix::GL
