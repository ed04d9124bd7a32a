#include "sdk/view/KeptPicture.h"

#include "sdk/gl/FullscreenPass.h"
#include "sdk/gl/GlFunctions.h"
#include "sdk/gl/Program.h"
#include "sdk/gl/RenderState.h"
#include "sdk/gl/ScratchFramebuffer.h"
#include "sdk/gl/Texture.h"

#include <array>

namespace Ombrelix {

namespace {

/// Half floats keep the premultiplied colour and the coverage of soft edges finer than the view's eight bits, so
/// that the picture shown over the view rounds as the objects drawn over it do.
GL::Texture::Format const pictureFormat{GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT};

/// A fresh framebuffer of the current context with the texture as its colour; puts back the scissor and clear colour
/// that were set when it goes.
class PictureTarget
{
public:
    PictureTarget(QOpenGLFunctions_4_1_Core& gl, GL::Texture const& texture) : m_gl(gl), m_framebuffer(gl)
    {
        gl.glGetIntegerv(GL_SCISSOR_BOX, m_scissorBox.data());
        gl.glGetFloatv(GL_COLOR_CLEAR_VALUE, m_clearColour.data());
        m_scissor = gl.glIsEnabled(GL_SCISSOR_TEST);
        gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture.id(), 0);
        m_complete = gl.glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    ~PictureTarget()
    {
        m_gl.glScissor(m_scissorBox[0], m_scissorBox[1], m_scissorBox[2], m_scissorBox[3]);
        if (m_scissor)
            m_gl.glEnable(GL_SCISSOR_TEST);
        else
            m_gl.glDisable(GL_SCISSOR_TEST);
        m_gl.glClearColor(m_clearColour[0], m_clearColour[1], m_clearColour[2], m_clearColour[3]);
    }
    PictureTarget(PictureTarget const&) = delete;
    PictureTarget& operator=(PictureTarget const&) = delete;

    bool complete() const { return m_complete; }

private:
    QOpenGLFunctions_4_1_Core& m_gl;
    GL::ScratchFramebuffer m_framebuffer;
    std::array<GLint, 4> m_scissorBox{};
    std::array<GLfloat, 4> m_clearColour{};
    bool m_scissor = false;
    bool m_complete = false;
};

}    // namespace

KeptPicture::KeptPicture() = default;

KeptPicture::~KeptPicture() = default;

GL::ViewState KeptPicture::widened(GL::ViewState const& view)
{
    GL::ViewState wide = view;
    wide.viewport += Eigen::Vector4i(-margin, -margin, 2 * margin, 2 * margin);
    // As many pixels to a unit of normalised device coordinates as in the view, its centre where it was.
    Eigen::Matrix4d scale = Eigen::Matrix4d::Identity();
    scale(0, 0) = double(view.viewport[2]) / wide.viewport[2];
    scale(1, 1) = double(view.viewport[3]) / wide.viewport[3];
    wide.projection = scale * view.projection;
    return wide;
}

GL::ViewState KeptPicture::inPicture(GL::ViewState const& view)
{
    GL::ViewState picture = widened(view);
    picture.viewport.head<2>().setZero();
    picture.surfaceHeight = picture.viewport[3];
    return picture;
}

std::optional<Eigen::Vector2d> KeptPicture::panFromPicture(Key const& key) const
{
    if (!m_key || !m_key->drawsTheSameAs(key) || !m_texture || !m_texture->isUsableHere())
        return std::nullopt;
    std::optional<Eigen::Vector2d> const pan = m_key->view.panTo(key.view);
    if (!pan)
        return std::nullopt;
    // The view's own pans go by whole pixels, give or take the rounding of its world coordinates.
    constexpr double wholePixelTolerance = 1e-3;
    Eigen::Vector2d const whole = pan->array().round();
    if ((*pan - whole).cwiseAbs().maxCoeff() > wholePixelTolerance)
        return std::nullopt;
    return whole;
}

bool KeptPicture::show(Key key, LabelLayout& labels, DrawInPicture const& draw)
{
    bool const settled = m_lastKey && *m_lastKey == key;
    m_lastKey = key;
    std::optional<Eigen::Vector2d> pan = panFromPicture(key);
    // A view that came to rest away from where its picture was made gets a picture of its own, which equals what
    // drawing the objects gives.
    bool const shown = pan && pan->cwiseAbs().maxCoeff() <= margin && (pan->isZero() || !settled);
    if (!shown)
    {
        // Making the picture costs more than drawing the objects once: it pays only when frames show it again. A
        // frame right after a change (zooming, dragging an annotation) is likely followed by another change, so the
        // objects are drawn as they are until a frame finds the same key as the frame before. A pan that goes on
        // beyond the picture's reach shows it again at once.
        if (!(settled || pan) || !make(key, draw))
            return false;
        pan = Eigen::Vector2d::Zero();
    }
    labels.restore(LabelLayout::moved(m_labelRoom, *pan));
    composite(key.view, *pan);
    return true;
}

bool KeptPicture::make(Key const& key, DrawInPicture const& draw)
{
    m_key.reset();
    QOpenGLFunctions_4_1_Core* const gl = GL::functions();
    if (!gl)
        return false;
    GL::ViewState const pictured = inPicture(key.view);
    Eigen::Vector3i const size(pictured.viewport[2], pictured.viewport[3], 1);
    if (!m_texture || !m_texture->isUsableHere() || m_texture->size() != size)
    {
        m_texture = std::make_unique<GL::Texture>(GL::Texture::Dimension::Two);
        if (!m_texture->upload(size, pictureFormat, nullptr))
        {
            m_texture.reset();
            return false;
        }
    }
    {
        PictureTarget target(*gl, *m_texture);
        if (!target.complete())
            return false;
        GL::StateGuard viewport;
        gl->glDisable(GL_SCISSOR_TEST);
        gl->glViewport(0, 0, size.x(), size.y());
        gl->glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        gl->glClear(GL_COLOR_BUFFER_BIT);
        m_labelRoom = draw(pictured);
    }
    m_key = key;
    return true;
}

void KeptPicture::composite(GL::ViewState const& view, Eigen::Vector2d const& pan) const
{
    GL::Program* const program = GL::Program::shared("keptpicture");
    if (!program || !program->bind())
        return;
    GL::StateGuard state;
    QOpenGLFunctions_4_1_Core* const gl = GL::functions();
    gl->glEnable(GL_BLEND);
    gl->glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    gl->glDisable(GL_DEPTH_TEST);
    view.apply();
    m_texture->bind(0);
    program->setUniform("u_picture", 0);
    Eigen::Vector4i const rect = view.glViewport();
    program->setUniform("u_origin", Eigen::Vector2f(float(rect[0]), float(rect[1])));
    // Where the view's lower-left pixel lies in the picture (whose rows go up, as the target's).
    program->setUniform("u_corner", Eigen::Vector2f(float(margin - pan.x()), float(margin + pan.y())));
    drawFullscreenPass();
    program->release();
}

}    // namespace Ombrelix
