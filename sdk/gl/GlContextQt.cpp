/*
 * Builds an OpenGL context together with the offscreen surface it is made current on, and ties its
 * lifetime to `GL::ContextManager`. The constructor creates both, checks what the driver
 * delivered, makes the context current and only then registers it; the destructor undoes this in
 * reverse.
 */
#include "sdk/gl/GlContextQt.h"

#include "sdk/gl/ContextManager.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>

#include <fmt/core.h>

#include <stdexcept>

namespace Ombrelix {

QSurfaceFormat GlContextQt::coreFormat()
{
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    // Pairs compare major version first: 3.3 is raised to 4.1, while 4.6 stays.
    if (format.version() < qMakePair(4, 1))
        format.setVersion(4, 1);
    format.setProfile(QSurfaceFormat::CoreProfile);
    return format;
}

GlContextQt::GlContextQt(QOpenGLContext* shareContext)
    : m_surface(std::make_unique<QOffscreenSurface>()), m_context(std::make_unique<QOpenGLContext>())
{
    QSurfaceFormat const requested = coreFormat();
    m_surface->setFormat(requested);
    m_surface->create();
    m_context->setFormat(requested);
    m_context->setShareContext(shareContext);
    if (!m_context->create())
    {
        // A platform without OpenGL makes no native context at all; one with OpenGL made one that did not work.
        if (!m_context->handle())
            throw GL::OpenGLNotFoundException(fmt::format("The platform \"{}\" offers no OpenGL", QGuiApplication::platformName().toStdString()));
        throw std::runtime_error("No OpenGL context could be created");
    }
    // Creation may succeed with a lesser format than requested, so the delivered one is tested.
    QSurfaceFormat const actual = m_context->format();
    if (actual.version() < qMakePair(4, 1) || actual.profile() != QSurfaceFormat::CoreProfile)
        throw std::runtime_error(fmt::format("OpenGL 4.1 core profile is not available (got {}.{}{})",
                                             actual.majorVersion(), actual.minorVersion(),
                                             actual.profile() == QSurfaceFormat::CoreProfile ? " core" : ""));
    if (!makeCurrent())
        throw std::runtime_error("The OpenGL context could not be made current");
    // Comes last because a throwing constructor runs no destructor, and nothing would then call
    // `release`.
    GL::ContextManager::adopt(this);
}

GlContextQt::~GlContextQt()
{
    // Runs while the context still exists, as the members are destroyed after this body.
    GL::ContextManager::release(this);
    if (m_context && QOpenGLContext::currentContext() == m_context.get())
        m_context->doneCurrent();
}

bool GlContextQt::makeCurrent()
{
    return m_context->makeCurrent(m_surface.get());
}

}    // namespace Ombrelix
