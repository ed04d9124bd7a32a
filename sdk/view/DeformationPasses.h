#pragma once

#include "sdk/core/Expected.h"

#include <Eigen/Core>

#include <array>

#include <memory>
#include <string>

namespace Ombrelix {

class MemImage;
class SharedImage;

namespace GL {
class ImageProgram;
class Program;
}    // namespace GL

/// GPU passes of dense deformations: showing a frame through its displacement field, computing a field with an
/// image program and resampling a frame through a field. The field is a 3-channel float frame in world
/// millimetres, read backwards (see `Deformation`). Each pass needs a current context.
namespace DeformationPasses {

/// World to voxel coordinates of a frame (voxel centres at whole numbers).
Eigen::Matrix4d worldToPixel(SharedImage const& frame);

/// Binds `field` (null: none) for a shader's `displaced(world)`: the uniforms u_deformed, u_field (on `unit`,
/// sampled linearly, border values outside), u_worldToField and u_fieldDims. The program must be bound.
Utils::Expected<void> bindField(GL::Program& program, SharedImage* field, int unit);

/// What a field program receives besides the label map: the drag in the field's voxel coordinates (voxel centres
/// at +0.5), the field's spacing and voxel-to-world directions, the shape of the pull and the locked label values.
struct FieldInputs
{
    Eigen::Vector3d from = Eigen::Vector3d::Zero();
    Eigen::Vector3d to = Eigen::Vector3d::Zero();
    float power = 5.0f;
    int downsampleFactor = 2;
    float radius = 1.0f;
    std::array<bool, 256> locked{};
};

/// Runs `program` (uniforms u_from, u_to, u_spacing, u_pow, u_defDownsampleFactor, u_radius, u_mat, samplers
/// u_labelMap, a 2D one for a frame of one slice, and u_locked, 1D, non-zero for locked values) over every voxel of `field`'s GPU copy. The result lives on the
/// GPU only: the field's memory keeps what it held (a change of it, such as zeroing, replaces the GPU copy again).
Utils::Expected<void> computeField(GL::ImageProgram& program, SharedImage& field, SharedImage& labels, FieldInputs const& inputs);
/// What the GPU copy of a frame holds, read back (for readers on the CPU).
Utils::Expected<std::unique_ptr<MemImage>> readBack(SharedImage& frame);

/// The source of the resampling program (nearest neighbour) for `resample`.
Utils::Expected<std::string> resampleSource();
/// `frame` seen through `field`, resampled on the GPU into an image of the frame's descriptor.
Utils::Expected<std::unique_ptr<MemImage>> resample(GL::ImageProgram& program, SharedImage& frame, SharedImage& field);

}    // namespace DeformationPasses

}    // namespace Ombrelix
