/*
 * Fetches the function table of whichever context is current at the call, so a result must not be
 * used in another context.
 */
#include "sdk/gl/GlFunctions.h"

#include <QOpenGLContext>

namespace Ombrelix::GL {

QOpenGLFunctions_4_1_Core* functions()
{
    QOpenGLContext* const context = QOpenGLContext::currentContext();
    if (!context)
        return nullptr;
    auto* const gl = context->versionFunctions<QOpenGLFunctions_4_1_Core>();
    if (!gl || !gl->initializeOpenGLFunctions())
        return nullptr;
    return gl;
}

}    // namespace Ombrelix::GL
