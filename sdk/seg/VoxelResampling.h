#pragma once

#include <array>

namespace Ombrelix::Seg {

enum class Interpolation
{
    /// Takes the value of the closest voxel: never produces a value the input does not hold.
    Nearest,
    /// Trilinear; integer outputs are rounded to the nearest value and clamped to the type's range.
    Linear,
};

/// An interleaved voxel buffer: `channels` values per voxel, x fastest, then y, then z.
template <class T>
struct VoxelBlock
{
    T* data = nullptr;
    std::array<int, 3> dimensions{};
    int channels = 1;
};

/// An affine map of voxel indices, row-major: the upper three rows of a 4 x 4 matrix.
/// (Plain numbers: this header is included next to ITK, whose bundled Eigen must not meet ours.)
using IndexTransform = std::array<double, 12>;

/// Resamples every channel of `input` onto the voxels of `output` (same channel count).
/// `outputToInput` maps a voxel index of the output (voxel centres at integer indices) to a continuous voxel index of
/// the input. Output voxels that fall outside the input are set to 0.
/// Instantiated for the platform pixel types: int8_t, uint8_t, int16_t, uint16_t, int32_t, uint32_t, float.
template <class T>
void resampleVoxels(VoxelBlock<T const> const& input, VoxelBlock<T> const& output, IndexTransform const& outputToInput,
                    Interpolation interpolation);

}    // namespace Ombrelix::Seg
