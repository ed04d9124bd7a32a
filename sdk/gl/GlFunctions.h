#pragma once

// For the .cpp files of the GL and view libraries: the OpenGL 4.1 core entry points of the current context.
#include <QOpenGLFunctions_4_1_Core>

namespace Ombrelix::GL {

/// The 4.1 core functions of the current context, ready to call; null without a current context or when the
/// context offers less than 4.1 core.
QOpenGLFunctions_4_1_Core* functions();

}    // namespace Ombrelix::GL
