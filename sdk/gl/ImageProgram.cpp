/*
 * Computes a texture by drawing one triangle over each of its slices, with the texture attached as
 * the render target. Callers go through `create`, `enable`, `bindImage` and uniforms, `compute`,
 * `unbindImages` and `disable`; `compute` does not bind the program itself. The number of texture
 * units to clean up is carried from `bindImage` to `unbindImages` in `m_boundUnits`.
 */
#include "sdk/gl/ImageProgram.h"

#include "sdk/gl/FullscreenPass.h"
#include "sdk/gl/GlFunctions.h"
#include "sdk/gl/RenderState.h"
#include "sdk/gl/ScratchFramebuffer.h"
#include "sdk/gl/Texture.h"

#include <fmt/core.h>

#include <algorithm>

namespace Ombrelix::GL {

namespace {

/// One triangle over the output; v_texCoord hits the texel centres of the slice `u_sliceCoordinate`.
char const* const imageProgramVertexStage = R"(#version 410 core
uniform float u_sliceCoordinate;
out vec3 v_texCoord;
void main()
{
    vec2 corners[3] = vec2[3](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
    vec2 corner = corners[gl_VertexID];
    v_texCoord = vec3(corner * 0.5 + 0.5, u_sliceCoordinate);
    gl_Position = vec4(corner, 0.0, 1.0);
}
)";

}    // namespace

ImageProgram::ImageProgram(std::unique_ptr<Program> program) : m_program(std::move(program)) {}

Utils::Expected<std::unique_ptr<ImageProgram>> ImageProgram::create(std::string const& fragment, std::string const& defines)
{
    Program::Sources sources;
    sources.vertex = imageProgramVertexStage;
    // GLSL wants the version line before everything else, so the defines follow it and the
    // fragment text must not bring its own.
    sources.fragment = "#version 410 core\n" + defines + fragment;
    Utils::Expected<std::unique_ptr<Program>> program = Program::create(sources);
    if (!program)
        return Utils::makeUnexpected(program.error());
    return std::unique_ptr<ImageProgram>(new ImageProgram(std::move(*program)));
}

bool ImageProgram::enable()
{
    return m_program->bind();
}

void ImageProgram::disable()
{
    m_program->release();
}

void ImageProgram::setClearOutputEnabled(bool enabled, Eigen::Vector4f const& colour)
{
    m_clearOutput = enabled;
    m_clearColour = colour;
}

void ImageProgram::bindImage(char const* sampler, Texture const& texture, int unit)
{
    texture.bind(unit);
    m_program->setUniform(sampler, unit);
    // Highest unit used plus one, not a count of images: binding only unit 3 gives 4, and
    // `unbindImages` then clears units 0 to 3.
    m_boundUnits = std::max(m_boundUnits, unit + 1);
}

void ImageProgram::unbindImages(bool resetUnit)
{
    QOpenGLFunctions_4_1_Core* const gl = functions();
    if (!gl)
        return;
    for (int unit = 0; unit < m_boundUnits; ++unit)
    {
        gl->glActiveTexture(GL_TEXTURE0 + GLenum(unit));
        // A unit has a separate binding for each target, and which one `bindImage` filled is not
        // recorded, so all three are cleared.
        for (GLenum target : {GL_TEXTURE_1D, GL_TEXTURE_2D, GL_TEXTURE_3D})
            gl->glBindTexture(target, 0);
        // A sampler object left on the unit would override the parameters of textures bound there
        // later.
        gl->glBindSampler(GLuint(unit), 0);
    }
    m_boundUnits = 0;
    if (resetUnit)
        gl->glActiveTexture(GL_TEXTURE0);
}

Utils::Expected<void> ImageProgram::compute(Texture& output)
{
    QOpenGLFunctions_4_1_Core* const gl = functions();
    if (!gl || !output.isUsableHere())
        return Utils::makeUnexpected("The output texture is not usable in the current OpenGL context");
    Eigen::Vector3i const size = output.size();
    // Declared before the scratch framebuffer and so destroyed after it, on the error returns as
    // well.
    StateGuard state;
    // Results must replace the texels; blending would mix them with the old contents.
    gl->glDisable(GL_BLEND);
    gl->glDisable(GL_DEPTH_TEST);
    ScratchFramebuffer framebuffer(*gl);
    GLenum const drawBuffer = GL_COLOR_ATTACHMENT0;
    // One pixel per texel, so the fragment stage runs once for each.
    gl->glViewport(0, 0, size.x(), size.y());
    for (int slice = 0; slice < size.z(); ++slice)
    {
        if (output.dimension() == Texture::Dimension::Three)
            gl->glFramebufferTextureLayer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, output.id(), 0, slice);
        else
            gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, output.id(), 0);
        gl->glDrawBuffers(1, &drawBuffer);
        if (GLenum const status = gl->glCheckFramebufferStatus(GL_FRAMEBUFFER); status != GL_FRAMEBUFFER_COMPLETE)
            return Utils::makeUnexpected(fmt::format("The output texture cannot be drawn into (framebuffer status 0x{:x})", status));
        if (m_clearOutput)
        {
            gl->glClearColor(m_clearColour.x(), m_clearColour.y(), m_clearColour.z(), m_clearColour.w());
            gl->glClear(GL_COLOR_BUFFER_BIT);
        }
        // Normalised centre of the slice: of 4 slices, slice 0 gives 0.125 and slice 3 gives
        // 0.875. A single slice gives 0.5.
        m_program->setUniform("u_sliceCoordinate", (float(slice) + 0.5f) / float(size.z()));
        drawFullscreenPass();
    }
    gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    if (GLenum const error = gl->glGetError(); error != GL_NO_ERROR)
        return Utils::makeUnexpected(fmt::format("The image program failed (OpenGL error 0x{:x})", error));
    return {};
}

}    // namespace Ombrelix::GL
