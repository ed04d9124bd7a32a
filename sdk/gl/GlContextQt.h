#pragma once

#include <memory>

class QOffscreenSurface;
class QOpenGLContext;

namespace Ombrelix {

/// The application's shared OpenGL context: a context in the default surface format (4.1 core profile), on its own
/// offscreen surface, sharing objects with `shareContext` when one is given.
class GlContextQt
{
public:
    /// Creates the context and makes it current. Throws std::runtime_error when no context can be created, or when
    /// the one created offers less than OpenGL 4.1 core profile.
    explicit GlContextQt(QOpenGLContext* shareContext);
    ~GlContextQt();
    GlContextQt(GlContextQt const&) = delete;
    GlContextQt& operator=(GlContextQt const&) = delete;

    bool makeCurrent();

private:
    std::unique_ptr<QOffscreenSurface> m_surface;
    std::unique_ptr<QOpenGLContext> m_context;
};

}    // namespace Ombrelix
