#include "sdk/gl/FullscreenPass.h"

#include "sdk/gl/GlFunctions.h"
#include "sdk/gl/InstanceManager.h"

#include <QOpenGLVertexArrayObject>

namespace Ombrelix {

namespace {

/// The core profile draws only with a vertex array bound, even one without attributes.
struct EmptyVertexArray
{
    EmptyVertexArray() { array.create(); }
    QOpenGLVertexArrayObject array;
};

}    // namespace

void drawFullscreenPass()
{
    QOpenGLFunctions_4_1_Core* const gl = GL::functions();
    auto* const empty = GL::InstanceManagerBase::lookup<EmptyVertexArray>();
    if (!gl || !empty)
        return;
    QOpenGLVertexArrayObject::Binder bound(&empty->array);
    gl->glDrawArrays(GL_TRIANGLES, 0, 3);
}

}    // namespace Ombrelix
