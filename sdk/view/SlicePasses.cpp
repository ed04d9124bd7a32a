#include "sdk/view/SlicePasses.h"

#include "sdk/core/Log.h"
#include "sdk/gl/GlFunctions.h"
#include "sdk/gl/InstanceManager.h"
#include "sdk/gl/Program.h"
#include "sdk/gl/RenderState.h"
#include "sdk/gl/FullscreenPass.h"
#include "sdk/view/DeformationPasses.h"
#include "sdk/view/GlSliceView.h"
#include "sdk/view/ImageTextures.h"

#include <Eigen/LU>

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <optional>

namespace Ombrelix::SlicePasses {

namespace {

enum Mode
{
    Values = 0,
    Labels = 1,
    Outlines = 2
};

/// Samplers of this context: the texture units of values are read nearest or linear as each pass asks.
struct Samplers
{
    Samplers()
    {
        QOpenGLFunctions_4_1_Core* const gl = GL::functions();
        gl->glGenSamplers(2, ids);
        for (int i = 0; i < 2; ++i)
        {
            GLint const filter = i == 0 ? GL_NEAREST : GL_LINEAR;
            gl->glSamplerParameteri(ids[i], GL_TEXTURE_MIN_FILTER, filter);
            gl->glSamplerParameteri(ids[i], GL_TEXTURE_MAG_FILTER, filter);
            for (GLenum wrap : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
                gl->glSamplerParameteri(ids[i], wrap, GL_CLAMP_TO_EDGE);
        }
    }
    ~Samplers()
    {
        if (QOpenGLFunctions_4_1_Core* const gl = GL::functions())
            gl->glDeleteSamplers(2, ids);
    }
    GLuint ids[2] = {0, 0};
};

/// The lookup-table texture of this context with the table it holds: uploaded again only when the table changes,
/// as replacing a texture that drawn passes still read makes a software rasteriser finish them first.
struct LookupTexture
{
    GL::Texture texture{GL::Texture::Dimension::One};
    std::optional<std::array<std::uint8_t, 256 * 4>> table;
};

/// Texture unit of the label map's displacement field.
constexpr int sliceFieldUnit = 2;

/// Binds the program of the mode with the uniforms every mode needs and the frame's values on unit 0.
GL::Program* begin(GlSliceView const& view, SharedImage& frame, Mode mode, bool deformed, bool linear, ImageGpuCopy*& copy)
{
    QOpenGLFunctions_4_1_Core* const gl = GL::functions();
    GL::Program* const program = GL::Program::shared("slice", fmt::format("#define MODE {}\n#define DEFORMED {}\n", int(mode), int(deformed)));
    if (!gl || !program)
        return nullptr;
    Utils::Expected<ImageGpuCopy*> uploaded = ImageTextures::values(frame);
    if (!uploaded)
    {
        Log::warn("View.Slice", "{}", uploaded.error());
        return nullptr;
    }
    copy = *uploaded;
    if (!program->bind())
        return nullptr;
    auto* const samplers = GL::InstanceManagerBase::lookup<Samplers>();
    copy->values.bind(0);
    gl->glBindSampler(0, samplers->ids[linear ? 1 : 0]);
    program->setUniform("u_values", 0);
    program->setUniform("u_lookup", 1);
    program->setUniform("u_windowToWorld", Eigen::Matrix4f(view.windowToWorld().cast<float>()));
    program->setUniform("u_surfaceHeight", float(view.viewState().surfaceHeight));
    program->setUniform("u_worldToPixel", Eigen::Matrix4f(DeformationPasses::worldToPixel(frame).cast<float>()));
    Eigen::Vector3i const& dims = frame.descriptor().dimensions();
    program->setUniform("u_dims", dims);
    program->setUniform("u_valueScale", float(copy->valueScale));
    program->setUniform("u_valueOffset", float(copy->valueOffset));
    program->setUniform("u_channels", frame.descriptor().channels());
    program->setUniform("u_linear", int(linear));
    return program;
}

void end(GL::Program* program)
{
    if (QOpenGLFunctions_4_1_Core* const gl = GL::functions())
    {
        gl->glBindSampler(0, 0);
        gl->glActiveTexture(GL_TEXTURE0 + sliceFieldUnit);
        gl->glBindTexture(GL_TEXTURE_3D, 0);
        gl->glActiveTexture(GL_TEXTURE0);
    }
    program->release();
}

bool bindLookup(LabelDataComponent const* labels)
{
    auto* const lookup = GL::InstanceManagerBase::lookup<LookupTexture>();
    std::array<std::uint8_t, 256 * 4> const table = ImageTextures::lookupTable(labels, false);
    if (!lookup->table || *lookup->table != table || !lookup->texture.isUsableHere())
    {
        lookup->table.reset();
        if (Utils::Expected<void> uploaded = ImageTextures::uploadLookupTable(lookup->texture, table); !uploaded)
        {
            Log::warn("View.Slice", "{}", uploaded.error());
            return false;
        }
        lookup->table = table;
    }
    lookup->texture.bind(1);
    return true;
}

bool drawLabelMode(GlSliceView const& view, SharedImage& frame, LabelDataComponent const* labels, Mode mode, float alpha,
                   float thickness, SharedImage* field)
{
    if (ImageTextures::onlyBackground(frame))
        return true;
    if (!bindLookup(labels))
        return false;
    ImageGpuCopy* copy = nullptr;
    GL::Program* const program = begin(view, frame, mode, field != nullptr, false, copy);
    if (!program)
        return false;
    program->setUniform("u_alpha", alpha);
    program->setUniform("u_thickness", thickness);
    if (Utils::Expected<void> bound = DeformationPasses::bindField(*program, field, sliceFieldUnit); !bound)
        Log::warn("View.Slice", "{}", bound.error());
    GL::BlendingGuard blending;
    drawFullscreenPass();
    end(program);
    return true;
}

}    // namespace

bool drawValues(GlSliceView const& view, SharedImage& frame, ValueOptions const& options)
{
    ImageGpuCopy* copy = nullptr;
    GL::Program* const program = begin(view, frame, Values, false, options.linear, copy);
    if (!program)
        return false;
    double window = options.window;
    double level = options.level;
    if (window <= 0.0)
    {
        window = std::max(copy->maximum - copy->minimum, 1e-6);
        level = (copy->maximum + copy->minimum) / 2.0;
    }
    program->setUniform("u_windowLow", float(level - window / 2.0));
    program->setUniform("u_windowWidth", float(window));
    program->setUniform("u_alpha", float(options.alpha));
    program->setUniform("u_masked", int(options.masked));
    program->setUniform("u_maskFirst", options.maskFirst);
    program->setUniform("u_maskLast", options.maskLast);
    program->setUniform("u_maskColour", Eigen::Vector4f(options.maskColour.cast<float>()));
    GL::BlendingGuard blending;
    if (options.additive)
        GL::functions()->glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE, GL_ONE, GL_ONE);
    drawFullscreenPass();
    end(program);
    return true;
}

bool drawLabels(GlSliceView const& view, SharedImage& frame, LabelDataComponent const* labels, double alpha, SharedImage* field)
{
    return drawLabelMode(view, frame, labels, Labels, float(alpha), 0.0f, field);
}

bool drawIsolines(GlSliceView const& view, SharedImage& frame, LabelDataComponent const* labels, double thickness)
{
    return drawLabelMode(view, frame, labels, Outlines, 1.0f, float(thickness), nullptr);
}

}    // namespace Ombrelix::SlicePasses
