#pragma once

#include "sdk/image/MemImage.h"

#include <cstdint>
#include <memory>

namespace Ombrelix::ImageProcessing {

enum class Axis : int
{
    X = 0,
    Y = 1,
    Z = 2,
};

/// Mirrors the voxels along one axis in place (all channels of a voxel move together).
void computeFlipped(MemImage& image, Axis axis);

/// What `createFloat` does with the image's intensity shift and scale.
enum class FloatNormalization : int
{
    /// The stored values are copied; the result keeps the input's shift and scale.
    KeepStoredValues = 0,
    /// The original values (stored / scale - shift) are written; the result has shift 0 and scale 1.
    ApplyShiftScale = 3,
};

/// A 32-bit float copy of `image` with its geometry and channels; null for an unknown normalisation.
std::unique_ptr<TypedImage<float>> createFloat(MemImage const& image, FloatNormalization normalization);

/// An 8-bit image of the geometry of `image` (channel 0) that keeps the values lying in [low, high] (stored values,
/// clamped to 0..255) and holds 0 elsewhere; null for an empty image.
std::unique_ptr<TypedImage<std::uint8_t>> createThresholded(MemImage const& image, double low, double high);

}    // namespace Ombrelix::ImageProcessing
