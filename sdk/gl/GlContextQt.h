#pragma once

#include <memory>
#include <stdexcept>

class QOffscreenSurface;
class QOpenGLContext;
class QSurfaceFormat;

namespace Ombrelix {

namespace GL {
/// The platform offers no OpenGL at all (no OpenGL driver for the display, no GLX on a remote X server, or a Qt
/// platform without OpenGL such as "offscreen" or "minimal"), as opposed to a context that could not be created.
class OpenGLNotFoundException : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};
}    // namespace GL

/// An OpenGL context in the default surface format, raised to a 4.1 core profile where it asks for less, on its own
/// offscreen surface, sharing objects with `shareContext` when one is given. The first one alive is the shared
/// context of `GL::ContextManager`.
class GlContextQt
{
public:
    /// Creates the context and makes it current. Throws `GL::OpenGLNotFoundException` when the platform offers no
    /// OpenGL, std::runtime_error when no context can be created, or when the one created offers less than OpenGL
    /// 4.1 core profile.
    explicit GlContextQt(QOpenGLContext* shareContext);
    ~GlContextQt();
    GlContextQt(GlContextQt const&) = delete;
    GlContextQt& operator=(GlContextQt const&) = delete;

    bool makeCurrent();
    /// The default surface format with at least OpenGL 4.1 and the core profile.
    static QSurfaceFormat coreFormat();
    QOpenGLContext* context() const { return m_context.get(); }
    QOffscreenSurface* surface() const { return m_surface.get(); }

private:
    std::unique_ptr<QOffscreenSurface> m_surface;
    std::unique_ptr<QOpenGLContext> m_context;
};

}    // namespace Ombrelix
