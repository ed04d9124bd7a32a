/*
 * Casts rays through a volume, with an optional label map over it, and finds where a pixel's ray
 * first meets something opaque. Drawing and picking both gather their input with VolumeScene::of
 * and must complete its window from the value range before using it. Drawing passes the scene to
 * the shader program as uniforms and textures, while picking samples the frames on the CPU in
 * finer steps. Both take their rays from the view state, whose clipping planes updateViewState
 * fits around the volume.
 */
#include "sdk/view/GlVolumeView.h"

#include "sdk/core/Log.h"
#include "sdk/gl/Framebuffer.h"
#include "sdk/gl/GlFunctions.h"
#include "sdk/gl/InstanceManager.h"
#include "sdk/gl/Program.h"
#include "sdk/gl/RenderState.h"
#include "sdk/image/DisplayOptions.h"
#include "sdk/image/GreyScale.h"
#include "sdk/image/LabelDataComponent.h"
#include "sdk/image/Mask.h"
#include "sdk/view/GlObject.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/gl/FullscreenPass.h"
#include "sdk/view/ImageTextures.h"

#include <Eigen/Geometry>
#include <Eigen/LU>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>

namespace Ombrelix {

namespace {

// The field of view is the full vertical angle in degrees, so dividing by 360 both halves it and
// turns it into radians: 90 degrees give f = 1 / tan(45 degrees) = 1. The camera looks along
// negative z; the near plane lands at depth -1 and the far plane at 1.
Eigen::Matrix4d perspective(double fieldOfView, double aspect, double nearPlane, double farPlane)
{
    double const f = 1.0 / std::tan(fieldOfView * M_PI / 360.0);
    Eigen::Matrix4d m = Eigen::Matrix4d::Zero();
    m(0, 0) = f / aspect;
    m(1, 1) = f;
    m(2, 2) = (farPlane + nearPlane) / (nearPlane - farPlane);
    m(2, 3) = 2.0 * farPlane * nearPlane / (nearPlane - farPlane);
    m(3, 2) = -1.0;
    return m;
}

// The frame's inverse matrix leads from the world to the frame's own axes in units of length;
// dividing by the spacing then gives voxel indices. With a spacing of 0.5, a point 10 units along
// an axis gets index 20. Whole numbers are voxel centres, as insideBox and trilinear expect.
Eigen::Matrix4d worldToPixel(SharedImage const& frame)
{
    Eigen::Matrix4d scaling = Eigen::Matrix4d::Identity();
    scaling.diagonal().head<3>() = frame.descriptor().spacing().cwiseInverse();
    return scaling * frame.matrix().inverse();
}

/// What the ray caster needs of the shown data, on the CPU as on the GPU.
struct VolumeScene
{
    std::shared_ptr<SharedImage> values;
    double windowLow = 0.0;
    double windowWidth = 1.0;
    /// White at the window's lower end (DICOM MONOCHROME1): the window then runs down from its upper end.
    bool highValuesDark = false;
    double alpha = 1.0;
    std::shared_ptr<SharedImage> labels;
    // Four bytes per label value from 0 to 255; the fourth is the opacity, which picking reads at
    // label * 4 + 3.
    std::array<std::uint8_t, 256 * 4> lookup{};
    double labelAlpha = 1.0;
    /// Voxels outside the first to the last kept index are tinted when set.
    bool masked = false;
    Eigen::Vector3i maskFirst = Eigen::Vector3i::Zero();
    Eigen::Vector3i maskLast = Eigen::Vector3i::Zero();
    Eigen::Vector4d maskColour = Eigen::Vector4d::Zero();

    /// Intensity frames of a single slice are not volumes; the view then shows nothing.
    static std::optional<VolumeScene> of(GlView const& view)
    {
        SharedImageSet* const image = view.firstIntensityImage();
        std::shared_ptr<SharedImage> const frame = image ? image->getShared(-1) : nullptr;
        // Checked before anything else is read from the frame, so a returned scene has non-null
        // values with at least two slices.
        if (!frame || frame->descriptor().slices() < 2)
            return std::nullopt;
        VolumeScene scene;
        scene.values = frame;
        auto const* display = image->components().get<DisplayOptions3d>();
        // A width of 0 stands for a window that is not set; completeWindow then fills in both
        // width and lower end.
        scene.windowWidth = display ? display->window() : 0.0;
        scene.windowLow = display ? display->level() - scene.windowWidth / 2.0 : 0.0;
        scene.alpha = display ? display->alpha() : 1.0;
        scene.highValuesDark = showsHighValuesDark(*image);
        if (auto const* cropping = dynamic_cast<CroppingMask const*>(frame->mask().get()); cropping && display && display->maskingMode() > 1)
        {
            Eigen::Vector3i upper;
            cropping->border(scene.maskFirst, upper);
            scene.masked = true;
            // The mask gives its upper border as a number of voxels cut off, turned here into the
            // last index kept: 100 voxels with an upper border of 10 keep indices up to 89.
            scene.maskLast = frame->descriptor().dimensions() - Eigen::Vector3i::Ones() - upper;
            scene.maskColour = display->maskingColor();
        }
        if (SharedImageSet* const labelMap = view.firstLabelMap())
        {
            scene.labels = labelMap->getShared(-1);
            // A visible object's frame takes the place of the label map's own, and the last such
            // object wins. The colours still come from the label map, so without one no object's
            // frame is asked for.
            for (GlObject* object : view.objects())
                if (std::shared_ptr<SharedImage> preview = object->visible() ? object->volumeLabelFrame() : nullptr)
                    scene.labels = std::move(preview);
            scene.lookup = ImageTextures::lookupTable(labelMap->components().get<LabelDataComponent>(), true);
            auto const* labelDisplay = labelMap->components().get<DisplayOptions3d>();
            scene.labelAlpha = labelDisplay ? labelDisplay->alpha() : 1.0;
        }
        return scene;
    }

    /// A window not set yet spans the frame's values; an inverted one then starts at its upper end and has a
    /// negative width, so that the mapping (value - windowLow) / windowWidth is the same for both.
    void completeWindow(double minimum, double maximum)
    {
        if (windowWidth <= 0.0)
        {
            // The lower bound keeps the later division by the width defined when all values are
            // equal.
            windowWidth = std::max(maximum - minimum, 1e-6);
            windowLow = minimum;
        }
        if (highValuesDark)
        {
            // The lower end must move before the sign flips. A window from -160 to 240 becomes low
            // 240 and width -400, so -160 maps to (-160 - 240) / -400 = 1 and 240 maps to 0. A
            // second call would flip it again, so it runs once per scene.
            windowLow += windowWidth;
            windowWidth = -windowWidth;
        }
    }

    /// Whether the label map's voxels coincide with the intensity voxels, so that both share one block grid.
    bool labelsShareGrid() const
    {
        return labels && labels->descriptor().dimensions() == values->descriptor().dimensions() &&
               labels->descriptor().spacing().isApprox(values->descriptor().spacing(), 1e-9) && labels->matrix().isApprox(values->matrix(), 1e-9);
    }

    /// Half the smallest voxel side, four times that in low quality.
    double step(bool lowQuality) const { return (lowQuality ? 2.0 : 0.5) * values->descriptor().spacing().minCoeff(); }
};

// Blends the eight voxels around a position given in voxel indices, in stored values; the caller
// converts the result. Positions beyond the outermost voxel centres take the value at the border.
double trilinear(MemImage const& image, Eigen::Vector3d const& voxel)
{
    Eigen::Vector3i const dims = image.dimensions();
    int base[3];
    double fraction[3];
    for (int axis = 0; axis < 3; ++axis)
    {
        double const clamped = std::clamp(voxel[axis], 0.0, double(dims[axis] - 1));
        // The base stops one short of the last voxel so that an upper neighbour exists: on an axis
        // of 10, position 9 gives base 8 and fraction 1. On an axis of one voxel the base is 0,
        // and the limit on the index below keeps the upper neighbour there too.
        base[axis] = std::min(int(std::floor(clamped)), std::max(dims[axis] - 2, 0));
        fraction[axis] = clamped - base[axis];
    }
    double sum = 0.0;
    // Each bit of the corner number picks the lower or upper neighbour on one axis: corner 5,
    // binary 101, is upper in x and z and lower in y. The eight weights add up to 1.
    for (int corner = 0; corner < 8; ++corner)
    {
        double weight = 1.0;
        std::size_t at[3];
        for (int axis = 0; axis < 3; ++axis)
        {
            bool const upper = (corner >> axis) & 1;
            weight *= upper ? fraction[axis] : 1.0 - fraction[axis];
            at[axis] = std::size_t(std::min(base[axis] + int(upper), dims[axis] - 1));
        }
        // Channels lie next to each other within a voxel, so this reads the first one.
        std::size_t const index = std::size_t(image.channels()) * (at[0] + std::size_t(dims.x()) * (at[1] + std::size_t(dims.y()) * at[2]));
        sum += weight * image.valueAsDouble(index);
    }
    return sum;
}

// A voxel reaches half an index to each side of its centre. The upper end is left out so that
// rounding gives a valid index: with 10 voxels, 9.4 is inside and rounds to 9, while 9.5 is
// outside.
bool insideBox(Eigen::Vector3d const& voxel, Eigen::Vector3i const& dims)
{
    return (voxel.array() >= -0.5).all() && (voxel.array() < dims.cast<double>().array() - 0.5).all();
}

/// The offscreen target of drawing at half resolution, one per context.
struct CoarseTarget
{
    std::unique_ptr<GL::Framebuffer> framebuffer;
};

/// Draws the bound ray-casting program at half the resolution of `rect` (the view's area of the bound target) and
/// scales the result up: a quarter of the rays, for frames drawn while the user drags. What `rect` already holds is
/// scaled down first, so that the rays blend over the same background. False, having drawn nothing, when no
/// offscreen target can be had or the bound target is multisampled (it cannot take a scaling blit).
bool drawCoarsely(GL::Program& program, Eigen::Vector4i const& rect)
{
    QOpenGLFunctions_4_1_Core* const gl = GL::functions();
    GLint multisampled = 0;
    gl->glGetIntegerv(GL_SAMPLE_BUFFERS, &multisampled);
    if (multisampled > 0)
        return false;
    GLint drawTarget = 0;
    GLint readTarget = 0;
    gl->glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawTarget);
    gl->glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readTarget);
    // At least one pixel each way, as a view one pixel wide would otherwise halve to 0.
    QSize const size(std::max(rect[2] / 2, 1), std::max(rect[3] / 2, 1));
    auto* const coarse = GL::InstanceManagerBase::lookup<CoarseTarget>();
    if (!coarse->framebuffer || coarse->framebuffer->size() != size)
    {
        Utils::Expected<std::unique_ptr<GL::Framebuffer>> made = GL::Framebuffer::create(size);
        coarse->framebuffer = made ? std::move(*made) : nullptr;
        // Put back whether or not creating worked: on false the caller draws at full resolution
        // into whatever is bound, and on success the target is blitted from next.
        gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(drawTarget));
        gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(readTarget));
        if (!coarse->framebuffer)
            return false;
    }
    GLuint const small = coarse->framebuffer->handle();
    GLboolean const scissored = gl->glIsEnabled(GL_SCISSOR_TEST);
    // The scissor test also clips blits, and its rectangle is in the surface's pixels, which do
    // not fit the small target.
    gl->glDisable(GL_SCISSOR_TEST);
    auto const blit = [&](GLuint from, Eigen::Vector4i const& source, GLuint to, Eigen::Vector4i const& target) {
        gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, from);
        gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, to);
        gl->glBlitFramebuffer(source[0], source[1], source[0] + source[2], source[1] + source[3], target[0], target[1], target[0] + target[2],
                              target[1] + target[3], GL_COLOR_BUFFER_BIT, GL_LINEAR);
    };
    Eigen::Vector4i const smallRect(0, 0, size.width(), size.height());
    blit(GLuint(drawTarget), rect, small, smallRect);
    gl->glViewport(0, 0, size.width(), size.height());
    // The program's viewport must match the small target for its rays to span the whole view. It
    // is changed only after the last return of false, so the caller's fallback still finds the
    // full rectangle set.
    program.setUniform("u_glViewport", Eigen::Vector4f(smallRect.cast<float>()));
    drawFullscreenPass();
    blit(small, smallRect, GLuint(drawTarget), rect);
    // The last blit left the original draw target bound, so only the read binding has to be
    // restored.
    gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(readTarget));
    gl->glViewport(rect[0], rect[1], rect[2], rect[3]);
    if (scissored)
        gl->glEnable(GL_SCISSOR_TEST);
    return true;
}

}    // namespace

GlVolumeView::GlVolumeView() = default;

GlVolumeView::~GlVolumeView() = default;

// The matrix leads from the camera to the world: updateViewState takes the camera's position from
// its last column and inverts it for the model-view matrix.
void GlVolumeView::setMatrix(Eigen::Matrix4d const& matrix)
{
    m_matrix = matrix;
    refresh();
}

void GlVolumeView::setLowQuality(bool lowQuality)
{
    m_lowQuality = lowQuality;
    refresh();
}

void GlVolumeView::drawNextFrameCoarsely()
{
    // Holds for a single frame; renderContent clears it when it reads it.
    m_coarseOnce = true;
    refresh();
}

void GlVolumeView::setLeapsEmptyBlocks(bool leaps)
{
    m_leapsEmptyBlocks = leaps;
    refresh();
}

void GlVolumeView::updateViewState(GL::ViewState& state)
{
    // These planes serve while there is no image to fit them to.
    double nearPlane = 1.0;
    double farPlane = 1.0e4;
    if (SharedImageSet* const image = firstIntensityImage(); image && image->get(-1))
    {
        SharedImage const& frame = *image->get(-1);
        // Voxel centres run from 0 to dimension - 1, so the middle of 100 voxels is at 49.5.
        Eigen::Vector3d const centre = frame.pixelToWorld((frame.descriptor().dimensions().cast<double>().array() - 1.0).matrix() / 2.0);
        double const radius = frame.descriptor().extent().norm() / 2.0 + 1.0;
        double const distance = (m_matrix.block<3, 1>(0, 3) - centre).norm();
        // Twice the radius leaves room around the volume: at distance 500 with radius 100 the
        // planes are at 300 and 700. From inside or close by, the near plane would fall to 0 or
        // behind the camera, so it is held at a ten-thousandth of the far one: distance 100 gives
        // 300 and 0.03.
        farPlane = distance + 2.0 * radius;
        nearPlane = std::max(distance - 2.0 * radius, farPlane * 1e-4);
    }
    double const aspect = double(std::max(state.viewport[2], 1)) / std::max(state.viewport[3], 1);
    state.projection = perspective(m_fieldOfView, aspect, nearPlane, farPlane);
    state.modelView = m_matrix.inverse();
}

void GlVolumeView::renderContent()
{
    // Read before the one-time flag is cleared below, or the coarse frame asked for would come out
    // sharp.
    bool const coarse = m_lowQuality || m_coarseOnce;
    m_sharpFrameAsked = false;
    // The flag is cleared in either case, but a sharp frame is asked for only outside low quality,
    // where the next one would be coarse again.
    if (std::exchange(m_coarseOnce, false) && !m_lowQuality)
    {
        // Asked for from inside the frame: the display draws again as soon as this frame is out.
        m_sharpFrameAsked = true;
        refresh();
    }
    std::optional<VolumeScene> scene = VolumeScene::of(*this);
    GL::Program* const program = GL::Program::shared("volume");
    if (!scene || !program)
        return;
    Utils::Expected<ImageGpuCopy*> values = ImageTextures::values(*scene->values);
    if (!values)
    {
        Log::warn("View.Volume", "{}", values.error());
        return;
    }
    // The range is known only once the values are uploaded, and the window uniforms below need the
    // completed window.
    scene->completeWindow((*values)->minimum, (*values)->maximum);
    ImageGpuCopy* labels = nullptr;
    if (scene->labels && !ImageTextures::onlyBackground(*scene->labels))
    {
        Utils::Expected<ImageGpuCopy*> uploaded = ImageTextures::values(*scene->labels);
        // A failed upload of the labels leaves the intensities to be drawn alone.
        labels = uploaded ? *uploaded : nullptr;
    }
    // Blocks are leapt over only where the maxima of both volumes, on one grid, say that they show nothing.
    bool const leaps = m_leapsEmptyBlocks && !scene->highValuesDark && scene->values->descriptor().channels() == 1 && ImageTextures::blockMaxima(*scene->values) &&
                       (!labels || (scene->labelsShareGrid() && ImageTextures::blockMaxima(*scene->labels)));
    struct LookupTexture
    {
        ImageTextures::LookupTableTexture texture;
    };
    auto* const lookup = GL::InstanceManagerBase::lookup<LookupTexture>();
    if (!program->bind())
        return;
    GL::ViewState const& view = viewState();
    Eigen::Vector4i const rect = view.glViewport();
    program->setUniform("u_inverseViewProjection", Eigen::Matrix4f(view.modelViewProjection().inverse().cast<float>()));
    program->setUniform("u_glViewport", Eigen::Vector4f(rect.cast<float>()));
    program->setUniform("u_worldToPixel", Eigen::Matrix4f(worldToPixel(*scene->values).cast<float>()));
    program->setUniform("u_dims", scene->values->descriptor().dimensions());
    program->setUniform("u_values", 0);
    program->setUniform("u_labels", 1);
    program->setUniform("u_lookup", 2);
    program->setUniform("u_valueScale", float((*values)->valueScale));
    program->setUniform("u_valueOffset", float((*values)->valueOffset));
    program->setUniform("u_windowLow", float(scene->windowLow));
    program->setUniform("u_windowWidth", float(scene->windowWidth));
    program->setUniform("u_alpha", float(scene->alpha));
    // With voxels of side 1, a coarse frame steps by 2 and a sharp one by 0.5.
    program->setUniform("u_step", float(scene->step(coarse)));
    program->setUniform("u_masked", int(scene->masked));
    program->setUniform("u_maskFirst", scene->maskFirst);
    program->setUniform("u_maskLast", scene->maskLast);
    program->setUniform("u_maskColour", Eigen::Vector4f(scene->maskColour.cast<float>()));
    (*values)->values.bind(0);
    // Intensities are read with linear filtering, labels exactly.
    QOpenGLFunctions_4_1_Core* const gl = GL::functions();
    gl->glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl->glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Labels need both their colours and their values on the GPU; if either is missing, the
    // program is told there are none.
    bool const hasLabels = bool(lookup->texture.hold(scene->lookup)) && labels;
    program->setUniform("u_hasLabels", int(hasLabels));
    if (hasLabels)
    {
        program->setUniform("u_labelWorldToPixel", Eigen::Matrix4f(worldToPixel(*scene->labels).cast<float>()));
        program->setUniform("u_labelDims", scene->labels->descriptor().dimensions());
        program->setUniform("u_labelScale", float(labels->valueScale));
        program->setUniform("u_labelOffset", float(labels->valueOffset));
        program->setUniform("u_labelAlpha", float(scene->labelAlpha));
    }
    program->setUniform("u_skipsBlocks", int(leaps));
    program->setUniform("u_blockMaxima", 3);
    program->setUniform("u_labelBlockMaxima", 4);
    program->setUniform("u_blockSize", float(ImageTextures::blockSize));
    // Every sampler of the program gets a texture of the same kind, read or not: llvmpipe builds a draw's code for
    // the textures bound to all of them, and a frame without labels (a dataset's first) would otherwise build code
    // again that the views' warm-up built with labels, or that depends on what earlier draws left bound.
    struct NoLabels
    {
        GL::Texture texture{GL::Texture::Dimension::Three};
    };
    auto* const noLabels = GL::InstanceManagerBase::lookup<NoLabels>();
    if (!hasLabels && !noLabels->texture.isUsableHere())
    {
        std::uint8_t const background = 0;
        (void)noLabels->texture.upload({1, 1, 1}, {GL_R8, GL_RED, GL_UNSIGNED_BYTE}, &background);
    }
    (hasLabels ? labels->values : noLabels->texture).bind(1);
    lookup->texture.bind(2);
    // Without leaping, the value texture stands in on the units for block maxima, so that they
    // hold a 3D texture as well.
    GL::Texture& valueBlocks = leaps ? (*values)->blockMaxima : (*values)->values;
    valueBlocks.bind(3);
    (leaps && hasLabels ? labels->blockMaxima : valueBlocks).bind(4);
    {
        // The full-resolution pass also serves as the fallback when the coarse one returns false,
        // which it does before drawing anything.
        GL::BlendingGuard blending;
        if (!coarse || !drawCoarsely(*program, rect))
            drawFullscreenPass();
    }
    (*values)->values.bind(0);
    // Filtering belongs to the texture object and would outlast this draw, so nearest is set again
    // for whoever uses the texture next. It acts on the bound texture, which is why the values are
    // bound once more just before.
    gl->glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl->glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    program->release();
}

// Walks the pixel's ray from the near plane to the far plane and returns the first opaque point in
// world coordinates. The pixel counts from the view's top-left corner; one outside the view, or a
// ray that meets nothing, gives nullopt.
std::optional<Eigen::Vector3d> GlVolumeView::firstHitpointLocation(Eigen::Vector2i const& pixel) const
{
    std::optional<VolumeScene> scene = VolumeScene::of(*this);
    if (!scene || pixel.x() < 0 || pixel.y() < 0 || pixel.x() >= width() || pixel.y() >= height())
        return std::nullopt;
    MemImage const& values = *scene->values->mem();
    ImageDescriptor const& descriptor = values.descriptor();
    double minimum = 0.0;
    double maximum = 0.0;
    // Reading every value is slow, so it happens only when the window has to be made from the
    // range.
    if (scene->windowWidth <= 0.0 && values.elementCount() > 0)
    {
        minimum = values.valueAsDouble(0);
        maximum = minimum;
        for (std::size_t i = 1; i < values.elementCount(); ++i)
        {
            minimum = std::min(minimum, values.valueAsDouble(i));
            maximum = std::max(maximum, values.valueAsDouble(i));
        }
    }
    scene->completeWindow(descriptor.storageToOriginal(minimum), descriptor.storageToOriginal(maximum));
    GL::ViewState const& view = viewState();
    // Half a pixel is added so that the ray runs through the pixel's centre.
    Eigen::Vector2d const window = view.viewport.head<2>().cast<double>() + pixel.cast<double>() + Eigen::Vector2d(0.5, 0.5);
    // Window depth 0 is the near plane and 1 the far plane, so the direction points away from the
    // camera.
    Eigen::Vector3d const origin = view.unproject({window.x(), window.y(), 0.0});
    Eigen::Vector3d const direction = (view.unproject({window.x(), window.y(), 1.0}) - origin).normalized();
    Eigen::Matrix4d const toVoxel = worldToPixel(*scene->values);
    Eigen::Matrix4d const toLabelVoxel = scene->labels ? worldToPixel(*scene->labels) : Eigen::Matrix4d::Identity();

    // Tells whether the ray shows something solid at distance t. A visible label decides first;
    // otherwise the intensity has to reach the middle of the window.
    auto const opaque = [&](double t) {
        Eigen::Vector3d const world = origin + t * direction;
        if (scene->labels && scene->labelAlpha > 0.0)
        {
            Eigen::Vector3d const voxel = (toLabelVoxel * world.homogeneous()).head<3>();
            MemImage const& labels = *scene->labels->mem();
            if (insideBox(voxel, labels.dimensions()))
            {
                // Labels are numbers of structures, so the nearest voxel is read; a blend of two
                // labels would name a third.
                Eigen::Vector3i const at = (voxel.array() + 0.5).floor().cast<int>();
                std::size_t const index = std::size_t(at.x()) + std::size_t(labels.width()) * (std::size_t(at.y()) + std::size_t(labels.height()) * std::size_t(at.z()));
                long const label = std::lround(labels.descriptor().storageToOriginal(labels.valueAsDouble(index * std::size_t(labels.channels()))));
                // Label 0 is background, and values from 256 on have no entry in the table. A
                // label whose colour is fully transparent does not stop the ray, which then goes
                // on to test the intensity.
                if (label > 0 && label < 256 && scene->lookup[std::size_t(label) * 4 + 3] > 0)
                    return true;
            }
        }
        Eigen::Vector3d const voxel = (toVoxel * world.homogeneous()).head<3>();
        if (!insideBox(voxel, values.dimensions()) || scene->alpha <= 0.0)
            return false;
        double const value = descriptor.storageToOriginal(trilinear(values, voxel));
        // For a window from -160 to 240 this holds from 40 upwards; inverted, with low 240 and
        // width -400, it holds from 40 downwards.
        return (value - scene->windowLow) / scene->windowWidth >= 0.5;
    };

    // A quarter of the smallest voxel side, half the step of a sharp frame, so that thin
    // structures are less likely to be stepped over.
    double const step = scene->step(false) / 2.0;
    double const reach = (view.unproject({window.x(), window.y(), 1.0}) - origin).norm();
    // If the very first sample is opaque, both ends of the search below are 0 and the hit is the
    // point on the near plane.
    double previous = 0.0;
    for (double t = 0.0; t <= reach; t += step)
    {
        if (!opaque(t))
        {
            previous = t;
            continue;
        }
        // The surface lies between the last clear sample and this one.
        double clear = previous;
        double hit = t;
        // Each round halves the interval, keeping its far end opaque and its near end clear. With
        // voxels of side 1, the interval of 0.25 shrinks to about 0.0000002 after 20 rounds.
        for (int i = 0; i < 20; ++i)
        {
            double const middle = (clear + hit) / 2.0;
            (opaque(middle) ? hit : clear) = middle;
        }
        return origin + hit * direction;
    }
    return std::nullopt;
}

}    // namespace Ombrelix
