#pragma once

// The ITK work of the registration sources behind plain types: ITK brings its own Eigen, which cannot share a
// translation unit with the Eigen of our image headers.

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace Ombrelix::RegistrationKernels {

/// Where a frame's voxels lie: dimensions, spacing and the image-to-world matrix (3 x 4, row-major; world =
/// matrix * (spacing .* pixel, 1)). Two-dimensional frames (one slice) are handled in 2D.
struct Grid
{
    std::array<int, 3> dimensions{1, 1, 1};
    std::array<double, 3> spacing{1, 1, 1};
    std::array<double, 12> matrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};

    bool is2D() const { return dimensions[2] <= 1; }
};

/// Resamples one channel of interleaved voxels through a displacement field (3 interleaved floats per voxel of its
/// own grid, world millimetres): out(x) = in(x + u(x)) on the input's grid, 0 outside. T is one of the seven pixel
/// types. Throws std::runtime_error with ITK's message when ITK fails.
template <class T>
void warpChannel(T const* input, int channels, int channel, Grid const& grid, float const* field, Grid const& fieldGrid,
                 bool nearest, T* output);

struct DemonsSettings
{
    int numLevels = 3;
    /// The finest level computed, 1 = full resolution.
    int minLevel = 1;
    int halfKernelSize = 3;
    int maxIterations = 50;
};

/// Diffeomorphic Demons over an image pyramid (see DiffeomorphicDemons.h), the moving image first resampled onto the
/// fixed grid when the grids differ. `initialField` (may be null) and `outputField` are 3-float fields of world
/// displacements on the fixed grid. `afterIteration(step, metric)` runs after every iteration, `step` counting
/// `maxIterations` per computed level (a level that converges early leaves the rest of its steps out), and returns
/// false to stop. Throws std::runtime_error with ITK's message when the resampling fails.
void demons(float const* fixed, Grid const& fixedGrid, float const* moving, Grid const& movingGrid, float const* initialField,
            DemonsSettings const& settings, std::function<bool(int, double)> const& afterIteration, float* outputField);

}    // namespace Ombrelix::RegistrationKernels
