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

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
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

/// The lookup-table texture of this context.
struct LookupTexture
{
    ImageTextures::LookupTableTexture texture;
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
    if (Utils::Expected<void> held = lookup->texture.hold(ImageTextures::lookupTable(labels, false)); !held)
    {
        Log::warn("View.Slice", "{}", held.error());
        return false;
    }
    lookup->texture.bind(1);
    return true;
}

/// The window area (pixels, y down) outside which no voxel of the frame but those of label 0 shows in the view,
/// grown by `margin` pixels; empty when no such voxel lies on the view's plane. Label 0 must be stored as 0.
Eigen::AlignedBox2d labelledArea(GlSliceView const& view, SharedImage const& frame, ImageGpuCopy const& copy, double margin)
{
    Eigen::AlignedBox3i const voxels = copy.ranges->voxelsOtherThan(0.0);
    if (voxels.isEmpty())
        return {};
    Slice const& slice = view.glSlice().slice();
    Eigen::AlignedBox2d area;
    int beyond = 0;
    int before = 0;
    for (int corner = 0; corner < 8; ++corner)
    {
        Eigen::Vector3d pixel;
        for (int axis = 0; axis < 3; ++axis)
            pixel[axis] = (corner >> axis) & 1 ? voxels.max()[axis] + 0.5 : voxels.min()[axis] - 0.5;
        Eigen::Vector3d const world = frame.pixelToWorld(pixel);
        double const distance = slice.distance(world);
        beyond += distance > 0.0;
        before += distance < 0.0;
        area.extend(view.viewState().project(world).head<2>());
    }
    if (beyond == 8 || before == 8)
        return {};
    return {area.min() - Eigen::Vector2d::Constant(margin), area.max() + Eigen::Vector2d::Constant(margin)};
}

/// Narrows the scissor rectangle of the drawing to a window area (pixels, y down) while it lives.
class ScissorToArea
{
public:
    ScissorToArea(GlSliceView const& view, Eigen::AlignedBox2d const& area) : m_gl(GL::functions())
    {
        m_gl->glGetIntegerv(GL_SCISSOR_BOX, m_previous.data());
        m_wasEnabled = m_gl->glIsEnabled(GL_SCISSOR_TEST);
        Eigen::AlignedBox2i scissor(Eigen::Vector2i(m_previous[0], m_previous[1]),
                                    Eigen::Vector2i(m_previous[0] + m_previous[2], m_previous[1] + m_previous[3]));
        if (!m_wasEnabled)
            scissor = Eigen::AlignedBox2i(Eigen::Vector2i::Zero(), Eigen::Vector2i::Constant(std::numeric_limits<int>::max() / 2));
        double const surface = view.viewState().surfaceHeight;
        auto const clamped = [](double pixels) { return int(std::clamp(pixels, -1.0e6, 1.0e6)); };
        // OpenGL counts rows from the bottom.
        Eigen::AlignedBox2i const wanted(Eigen::Vector2i(clamped(std::floor(area.min().x())), clamped(std::floor(surface - area.max().y()))),
                                         Eigen::Vector2i(clamped(std::ceil(area.max().x())), clamped(std::ceil(surface - area.min().y()))));
        scissor = scissor.intersection(wanted);
        m_empty = scissor.isEmpty() || (scissor.sizes().array() <= 0).any();
        m_gl->glEnable(GL_SCISSOR_TEST);
        if (!m_empty)
            m_gl->glScissor(scissor.min().x(), scissor.min().y(), scissor.sizes().x(), scissor.sizes().y());
    }
    ~ScissorToArea()
    {
        m_gl->glScissor(m_previous[0], m_previous[1], m_previous[2], m_previous[3]);
        if (!m_wasEnabled)
            m_gl->glDisable(GL_SCISSOR_TEST);
    }
    ScissorToArea(ScissorToArea const&) = delete;
    ScissorToArea& operator=(ScissorToArea const&) = delete;

    /// Whether nothing of the drawing lies in the area.
    bool empty() const { return m_empty; }

private:
    QOpenGLFunctions_4_1_Core* m_gl;
    std::array<GLint, 4> m_previous{};
    bool m_wasEnabled = false;
    bool m_empty = false;
};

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
    // A pass reads the label map at every pixel of the view, while the labels mostly cover a small part of it: the
    // pixels away from the labelled voxels (by more than an outline's reach) are left out. A deformation moves
    // what each pixel reads, so its passes cover the view.
    std::optional<ScissorToArea> scissor;
    if (!field && copy->ranges && frame.descriptor().storageToOriginal(0.0) == 0.0)
        scissor.emplace(view, labelledArea(view, frame, *copy, 0.5 * thickness + 1.0));
    if (!scissor || !scissor->empty())
    {
        GL::BlendingGuard blending;
        drawFullscreenPass();
    }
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
    // An inverted window runs from its upper end down: the shader's mapping stays the same.
    double const from = options.highValuesDark ? level + window / 2.0 : level - window / 2.0;
    program->setUniform("u_windowLow", float(from));
    program->setUniform("u_windowWidth", float(options.highValuesDark ? -window : window));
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
