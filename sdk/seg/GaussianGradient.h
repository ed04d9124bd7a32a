#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>

namespace Ombrelix::Seg {

/// Gradient magnitude of an image (x fastest; a single slice when `dimensions[2]` is 1) at the scale `sigma` (in the
/// units of `spacing`): per axis the derivative of a recursive Gaussian along it, smoothed by recursive Gaussians
/// along the other axes, in physical units. Computed operation for operation as ITK's
/// GradientMagnitudeRecursiveGaussianImageFilter does (Deriche's fourth-order filters, each line in double, every
/// pass stored as float, the same pass order), so its values are ITK's; the lines of a pass run on all cores, those
/// across rows and slices in blocks of neighbouring columns.
///
/// Writes `out` (as many voxels as `image`); false as soon as `abort` is set (looked at per block of lines; `out`
/// is then partial). `progress` (may be empty) is told the passes done and their count. Throws std::length_error
/// when an axis has fewer than 4 voxels, std::invalid_argument when sigma or a spacing is not positive.
bool gaussianGradientMagnitude(float const* image, std::array<int, 3> const& dimensions, std::array<double, 3> const& spacing,
                               double sigma, float* out, std::atomic<bool> const& abort,
                               std::function<void(int, int)> const& progress = {});

/// Where an image's voxels lie, x fastest: neighbouring rows `row` voxels apart, slices `slice` voxels apart (a box of
/// a larger frame read where it lies).
struct VoxelSteps
{
    std::ptrdiff_t row;
    std::ptrdiff_t slice;

    /// The steps of an image of `dimensions` whose voxels follow one another.
    static VoxelSteps contiguous(std::array<int, 3> const& dimensions)
    {
        return {dimensions[0], std::ptrdiff_t(dimensions[0]) * dimensions[1]};
    }
};
/// The same over an image laid out by `imageSteps`; `out` is contiguous.
bool gaussianGradientMagnitude(float const* image, VoxelSteps const& imageSteps, std::array<int, 3> const& dimensions,
                               std::array<double, 3> const& spacing, double sigma, float* out, std::atomic<bool> const& abort,
                               std::function<void(int, int)> const& progress = {});

}    // namespace Ombrelix::Seg
