#pragma once

// Diffeomorphic Demons on plain float buffers, run directly over the voxels with OpenMP: ITK's filter pipeline spends
// most of its time dispatching threads and checking neighbourhood bounds on the small images that are registered here.

#include "sdk/registration/RegistrationKernels.h"

#include <array>
#include <functional>

namespace Ombrelix::RegistrationKernels {

/// A regular grid of voxels, x fastest; `spacing` in mm along the grid's own axes. Two-dimensional when one slice deep.
struct VoxelGrid
{
    std::array<int, 3> dimensions{1, 1, 1};
    std::array<double, 3> spacing{1, 1, 1};
};

/// Registers `moving` onto `fixed`, both sampled on `grid`, with symmetric (ESM) forces, an update step of at most
/// half a voxel, the update exponentiated by scaling and squaring, composed with the field and the field smoothed by a
/// Gaussian of `halfKernelSize / 3` voxels; over a pyramid of `numLevels` levels (each halving the grid, fewer when the
/// coarsest would keep fewer than 8 voxels along x or y; the slices are halved only while 8 remain) of which the levels `minLevel` (1 = full grid) and
/// coarser are iterated, each for `maxIterations` or until its metric stops improving. Fields hold 3 floats per voxel:
/// the displacement u in mm along the grid's axes, such that fixed(x) matches moving(x + u(x)). `initialField` may be
/// null. `afterIteration(step, metric)` runs after every iteration (`step` counts `maxIterations` per iterated level,
/// metric: the mean squared intensity difference) and returns false to stop; the field reached is kept.
void diffeomorphicDemons(VoxelGrid const& grid, float const* fixed, float const* moving, float const* initialField,
                         DemonsSettings const& settings, std::function<bool(int, double)> const& afterIteration, float* outputField);

}    // namespace Ombrelix::RegistrationKernels
