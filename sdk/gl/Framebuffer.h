#pragma once

#include "sdk/core/Expected.h"

#include <QImage>
#include <QSize>

#include <memory>

class QOpenGLFramebufferObject;

namespace Ombrelix::GL {

/// An offscreen render target of the current context: RGBA colour and a depth buffer.
class Framebuffer
{
public:
    /// Made in the current context; fails without one or when the target is not complete.
    static Utils::Expected<std::unique_ptr<Framebuffer>> create(QSize const& size);
    ~Framebuffer();

    QSize size() const;
    /// The OpenGL name of the target, for blits between targets.
    unsigned handle() const;
    bool bind();
    /// Binds the context's default target again.
    void release();
    /// The colour contents, top row first.
    QImage toImage() const;

private:
    explicit Framebuffer(std::unique_ptr<QOpenGLFramebufferObject> target);

    std::unique_ptr<QOpenGLFramebufferObject> m_target;
};

}    // namespace Ombrelix::GL
