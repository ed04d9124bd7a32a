#pragma once

// For the .cpp files of the GL and view libraries.
#include <QOpenGLFunctions_4_1_Core>

namespace Ombrelix::GL {

/// A framebuffer of the current context, bound while it lives; deleted, and the targets bound before bound again,
/// when it goes. Framebuffers belong to one context, so none is kept between uses.
class ScratchFramebuffer
{
public:
    explicit ScratchFramebuffer(QOpenGLFunctions_4_1_Core& gl) : m_gl(gl)
    {
        m_gl.glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &m_drawTarget);
        m_gl.glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &m_readTarget);
        m_gl.glGenFramebuffers(1, &m_id);
        m_gl.glBindFramebuffer(GL_FRAMEBUFFER, m_id);
    }
    ~ScratchFramebuffer()
    {
        m_gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(m_drawTarget));
        m_gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(m_readTarget));
        m_gl.glDeleteFramebuffers(1, &m_id);
    }
    ScratchFramebuffer(ScratchFramebuffer const&) = delete;
    ScratchFramebuffer& operator=(ScratchFramebuffer const&) = delete;

private:
    QOpenGLFunctions_4_1_Core& m_gl;
    GLint m_drawTarget = 0;
    GLint m_readTarget = 0;
    GLuint m_id = 0;
};

}    // namespace Ombrelix::GL
