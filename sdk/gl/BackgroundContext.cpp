#include "sdk/gl/BackgroundContext.h"

#include "sdk/gl/GlFunctions.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>

namespace Ombrelix::GL {

BackgroundContext::BackgroundContext()
{
    QOpenGLContext const* const shared = QOpenGLContext::globalShareContext();
    if (!shared || QGuiApplication::platformName() == "offscreen")
        return;
    m_surface = std::make_unique<QOffscreenSurface>();
    m_surface->setFormat(shared->format());
    m_surface->create();
    if (!m_surface->isValid())
        m_surface.reset();
}

BackgroundContext::~BackgroundContext() = default;

bool BackgroundContext::run(std::function<void()> const& work)
{
    QOpenGLContext* const shared = QOpenGLContext::globalShareContext();
    if (!m_surface || !shared)
        return false;
    QOpenGLContext context;
    context.setFormat(shared->format());
    context.setShareContext(shared);
    if (!context.create() || !context.makeCurrent(m_surface.get()))
        return false;
    bool const ran = GL::functions() != nullptr;
    if (ran)
    {
        work();
        GL::functions()->glFinish();
    }
    context.doneCurrent();
    return ran;
}

}    // namespace Ombrelix::GL
