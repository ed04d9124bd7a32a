/*
 * Runs shader programs that compute a displacement field on the GPU and look at frames through it.
 * The computing and resampling passes share one shape: fetch the GPU copies, enable the program,
 * set uniforms and images, compute, then unbind and disable. Once a program is enabled, a failure
 * is kept in the result instead of returned at once, so that the clean-up still runs. Matrices are
 * composed in double and cast to float only when they are handed to a shader.
 */
#include "sdk/view/DeformationPasses.h"

#include "sdk/gl/GlFunctions.h"
#include "sdk/gl/ImageProgram.h"
#include "sdk/gl/Program.h"
#include "sdk/image/SharedImage.h"
#include "sdk/view/GlImage.h"
#include "sdk/view/ImageTextures.h"

#include <Eigen/LU>

#include <QFile>

#include <algorithm>
#include <cstdint>

namespace Ombrelix::DeformationPasses {

namespace {

/// Texture unit of the displacement field in the resampling program; the frame sits on unit 0.
constexpr int resampleFieldUnit = 1;

// Scales voxel indices to millimetres first and then applies the frame's own matrix, so the order
// of the product matters. With a spacing of 0.5 along x, index 10 becomes 5 mm before the matrix
// places it in the world.
Eigen::Matrix4d pixelToWorld(SharedImage const& frame)
{
    Eigen::Matrix4d scaling = Eigen::Matrix4d::Identity();
    scaling.diagonal().head<3>() = frame.descriptor().spacing();
    return frame.matrix() * scaling;
}

/// The label map as the field program's sampler expects it: a 2D texture for a frame of one slice.
Utils::Expected<void> bindLabels(GL::ImageProgram& program, SharedImage& labels, GL::Texture& flat)
{
    // A volume is bound from its shared GPU copy and leaves `flat` unused; one slice is uploaded
    // into `flat`, which the caller owns because it has to outlive the compute call.
    if (labels.descriptor().dimensions().z() > 1)
    {
        Utils::Expected<ImageGpuCopy*> copy = ImageTextures::values(labels);
        if (!copy)
            return Utils::makeUnexpected(copy.error());
        program.bindImage("u_labelMap", (*copy)->values, 0);
        return {};
    }
    // The upload below takes the frame's memory as tightly typed single bytes, so another pixel
    // type or channel count would be misread.
    if (labels.descriptor().pixelType() != PixelType::UByte || labels.descriptor().channels() != 1)
        return Utils::makeUnexpected("A label map holds one channel of 8-bit values");
    if (Utils::Expected<void> uploaded = flat.upload(labels.descriptor().dimensions(), {GL_R8, GL_RED, GL_UNSIGNED_BYTE}, labels.mem()->data());
        !uploaded)
        return uploaded;
    program.bindImage("u_labelMap", flat, 0);
    return {};
}

/// Runs the enabled program into `output` and reads it back.
Utils::Expected<std::unique_ptr<MemImage>> computeInto(GL::ImageProgram& program, GlImage& output)
{
    // Compute comes before the download, and the program must already be enabled by the caller.
    if (Utils::Expected<void> computed = program.compute(output.texture()); !computed)
        return Utils::makeUnexpected(computed.error());
    return output.download();
}

}    // namespace

Eigen::Matrix4d worldToPixel(SharedImage const& frame)
{
    return pixelToWorld(frame).inverse();
}

// On failure u_deformed is already 1 while no field is bound, so the caller must not draw with the
// program.
Utils::Expected<void> bindField(GL::Program& program, SharedImage* field, int unit)
{
    // Set for a null field too: uniforms persist in a program, and a 1 left from an earlier call
    // would keep the deformation on.
    program.setUniform("u_deformed", int(field != nullptr));
    if (!field)
        return {};
    Utils::Expected<ImageGpuCopy*> copy = ImageTextures::values(*field);
    if (!copy)
        return Utils::makeUnexpected(copy.error());
    // The order counts: glTexParameteri changes the texture bound to the active unit, so the field
    // has to be bound first.
    QOpenGLFunctions_4_1_Core* const gl = GL::functions();
    (*copy)->values.bind(unit);
    // The field is only ever read here: its own filtering can be linear.
    gl->glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl->glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // A sampler object on the unit would override the texture's own filters set above; binding 0
    // lets them apply.
    gl->glBindSampler(GLuint(unit), 0);
    program.setUniform("u_field", unit);
    program.setUniform("u_worldToField", Eigen::Matrix4f(worldToPixel(*field).cast<float>()));
    program.setUniform("u_fieldDims", Eigen::Vector3f(field->descriptor().dimensions().cast<float>()));
    return {};
}

// Label values are bound on unit 0 and the locked table on unit 1. Both local textures live until
// the function returns, after the program has let go of its images.
Utils::Expected<void> computeField(GL::ImageProgram& program, SharedImage& field, SharedImage& labels, FieldInputs const& inputs)
{
    Utils::Expected<ImageGpuCopy*> output = ImageTextures::values(field);
    if (!output)
        return Utils::makeUnexpected(output.error());
    if (!program.enable())
        return Utils::makeUnexpected("The field program cannot be used");
    GL::Program& uniforms = program.program();
    uniforms.setUniform("u_from", Eigen::Vector3f(inputs.from.cast<float>()));
    uniforms.setUniform("u_to", Eigen::Vector3f(inputs.to.cast<float>()));
    uniforms.setUniform("u_spacing", Eigen::Vector3f(field.descriptor().spacing().cast<float>()));
    uniforms.setUniform("u_pow", inputs.power);
    uniforms.setUniform("u_defDownsampleFactor", inputs.downsampleFactor);
    uniforms.setUniform("u_radius", inputs.radius);
    // Only the 3x3 part is passed, without the translation, since displacements are directions.
    // With an identity frame matrix and a spacing of 2, a shift of 3 voxels along x becomes 6 mm.
    uniforms.setUniform("u_mat", Eigen::Matrix3f(pixelToWorld(field).topLeftCorner<3, 3>().cast<float>()));
    GL::Texture flat(GL::Texture::Dimension::Two);
    GL::Texture lockedTable(GL::Texture::Dimension::One);
    std::array<std::uint8_t, 256> lockedBytes{};
    // Texel v stands for label value v. In a GL_R8 texture 255 reads as 1.0 and 0 as 0.0, so
    // locking label 7 makes texel 7 read 1.0.
    std::transform(inputs.locked.begin(), inputs.locked.end(), lockedBytes.begin(), [](bool locked) { return locked ? 255 : 0; });
    Utils::Expected<void> computed = lockedTable.upload({256, 1, 1}, {GL_R8, GL_RED, GL_UNSIGNED_BYTE}, lockedBytes.data());
    if (computed)
    {
        program.bindImage("u_locked", lockedTable, 1);
        computed = bindLabels(program, labels, flat);
    }
    if (computed)
        computed = program.compute((*output)->values);
    program.unbindImages(true);
    program.disable();
    return computed;
}

// Gives a new image and leaves the frame's own memory as it is, which makes the result of
// `computeField` reachable on the CPU.
Utils::Expected<std::unique_ptr<MemImage>> readBack(SharedImage& frame)
{
    Utils::Expected<ImageGpuCopy*> copy = ImageTextures::values(frame);
    if (!copy)
        return Utils::makeUnexpected(copy.error());
    return GlImage::read((*copy)->values, frame.descriptor());
}

Utils::Expected<std::string> resampleSource()
{
    QFile file(":/ombrelix/shaders/ApplyDeformation.frag");
    if (!file.open(QIODevice::ReadOnly))
        return Utils::makeUnexpected("Shader resource ApplyDeformation.frag not found");
    return file.readAll().toStdString();
}

// The output has the frame's descriptor, so one pair of matrices, both the frame's, serves for the
// output pixels and for the lookup in the source.
Utils::Expected<std::unique_ptr<MemImage>> resample(GL::ImageProgram& program, SharedImage& frame, SharedImage& field)
{
    Utils::Expected<std::unique_ptr<GlImage>> output = GlImage::create(frame.descriptor());
    if (!output)
        return Utils::makeUnexpected(output.error());
    Utils::Expected<ImageGpuCopy*> copy = ImageTextures::values(frame);
    if (!copy)
        return Utils::makeUnexpected(copy.error());
    if (!program.enable())
        return Utils::makeUnexpected("The resampling program cannot be used");
    GL::Program& uniforms = program.program();
    program.bindImage("tex", (*copy)->values, 0);
    uniforms.setUniform("u_valueScale", float((*copy)->valueScale));
    uniforms.setUniform("u_valueOffset", float((*copy)->valueOffset));
    uniforms.setUniform("u_dims", frame.descriptor().dimensions());
    uniforms.setUniform("u_pixelToWorld", Eigen::Matrix4f(pixelToWorld(frame).cast<float>()));
    uniforms.setUniform("u_worldToPixel", Eigen::Matrix4f(worldToPixel(frame).cast<float>()));
    uniforms.setUniform("correctionMat", Eigen::Matrix4f(Eigen::Matrix4f::Identity()));
    // Needs the enabled program, as it sets uniforms. If it fails, the compute is skipped and its
    // error becomes the result.
    Utils::Expected<void> const bound = bindField(uniforms, &field, resampleFieldUnit);
    Utils::Expected<std::unique_ptr<MemImage>> resampled =
        bound ? computeInto(program, **output) : Utils::Expected<std::unique_ptr<MemImage>>(Utils::makeUnexpected(bound.error()));
    program.unbindImages(true);
    // The field was bound directly on its unit and not through `bindImage`, so it is released by
    // hand here, and unit 0 is made active again for later code.
    if (QOpenGLFunctions_4_1_Core* const gl = GL::functions())
    {
        gl->glActiveTexture(GL_TEXTURE0 + resampleFieldUnit);
        gl->glBindTexture(GL_TEXTURE_3D, 0);
        gl->glActiveTexture(GL_TEXTURE0);
    }
    program.disable();
    return resampled;
}

}    // namespace Ombrelix::DeformationPasses
