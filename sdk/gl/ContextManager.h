#pragma once

#include "sdk/core/Expected.h"

#include <functional>

class QOpenGLContext;
class QOpenGLContextGroup;

namespace Ombrelix {
class GlContextQt;
}

namespace Ombrelix::GL {

/// The application's one shared OpenGL context, and the work done in it outside of any widget.
///
/// The first `GlContextQt` alive becomes the shared context (start-up creates it). When work asks for OpenGL
/// before one exists, the manager creates its own, sharing with Qt's global share context, and keeps it until the
/// application object goes away. Used on the GUI thread only; `collectGarbage` and `deleteTexture` on any thread.
class ContextManager
{
public:
    /// Runs `work` with the shared context current and makes the context that was current before current again.
    /// Fails without running `work` when called off the GUI thread, without an application object, or when no
    /// context can be created or made current; an exception thrown by `work` becomes the error.
    static Utils::Expected<void> runWithOpenGL(std::function<void()> const& work);

    /// Makes the shared context current on the GUI thread (creating it when there is none) and leaves it current, so
    /// that GL resources can be released or made outside of `runWithOpenGL` (destroying views). Fails as
    /// `runWithOpenGL` does.
    static Utils::Expected<void> makeCurrent();

    /// The shared context, or null while there is none.
    static QOpenGLContext* sharedContext();

    /// Called by `GlContextQt`: the first context alive becomes the shared one, until it is released.
    static void adopt(GlContextQt* context);
    static void release(GlContextQt* context);

    /// Frees a texture name of `group` now when a context of that group is current, else the next time
    /// `collectGarbage` runs in one. Names of a group that has gone are forgotten.
    static void deleteTexture(QOpenGLContextGroup* group, unsigned texture);
    /// Frees the texture names waiting for the current context's group.
    static void collectGarbage();
};

/// Shorthand for `ContextManager::runWithOpenGL`.
inline Utils::Expected<void> runWithOpenGL(std::function<void()> const& work)
{
    return ContextManager::runWithOpenGL(work);
}

}    // namespace Ombrelix::GL
