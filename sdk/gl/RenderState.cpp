/*
 * Keeps changes to blending, depth test and viewport within one scope: the constructor reads the
 * state and the destructor writes it back. The base constructor runs before BlendingGuard's body,
 * so the state is saved before it is changed.
 */
#include "sdk/gl/RenderState.h"

#include "sdk/gl/GlFunctions.h"

namespace Ombrelix::GL {

StateGuard::StateGuard()
{
    QOpenGLFunctions_4_1_Core* const gl = functions();
    if (!gl)
        return;
    // Stays false without a context, so that the destructor does not write back values that were
    // never read.
    m_saved = true;
    m_blend = gl->glIsEnabled(GL_BLEND);
    m_depthTest = gl->glIsEnabled(GL_DEPTH_TEST);
    gl->glGetIntegerv(GL_BLEND_SRC_RGB, &m_blendFunctions[0]);
    gl->glGetIntegerv(GL_BLEND_DST_RGB, &m_blendFunctions[1]);
    gl->glGetIntegerv(GL_BLEND_SRC_ALPHA, &m_blendFunctions[2]);
    gl->glGetIntegerv(GL_BLEND_DST_ALPHA, &m_blendFunctions[3]);
    gl->glGetIntegerv(GL_VIEWPORT, m_viewport.data());
}

StateGuard::~StateGuard()
{
    QOpenGLFunctions_4_1_Core* const gl = m_saved ? functions() : nullptr;
    if (!gl)
        return;
    auto const set = [gl](GLenum capability, bool on) { on ? gl->glEnable(capability) : gl->glDisable(capability); };
    set(GL_BLEND, m_blend);
    set(GL_DEPTH_TEST, m_depthTest);
    gl->glBlendFuncSeparate(GLenum(m_blendFunctions[0]), GLenum(m_blendFunctions[1]), GLenum(m_blendFunctions[2]),
                            GLenum(m_blendFunctions[3]));
    gl->glViewport(m_viewport[0], m_viewport[1], m_viewport[2], m_viewport[3]);
}

BlendingGuard::BlendingGuard()
{
    if (QOpenGLFunctions_4_1_Core* const gl = functions())
    {
        gl->glEnable(GL_BLEND);
        // Alpha takes the source in full: 0.5 drawn over 0.5 gives 0.5 + 0.5 * 0.5 = 0.75.
        gl->glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        gl->glDisable(GL_DEPTH_TEST);
    }
}

}    // namespace Ombrelix::GL
