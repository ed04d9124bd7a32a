#pragma once

#include "sdk/registration/MattesMutualInformation.h"

#include <array>
#include <functional>
#include <string>

namespace Ombrelix::MutualInformation {

struct LinearResult
{
    /// False when the optimisation was stopped or failed.
    bool completed = false;
    /// Mattes mutual information (lower is better) before and after.
    double initialMetric = 0.0;
    double finalMetric = 0.0;
    /// The found transform of fixed-world points into moving-world points, row-major 4 x 4.
    std::array<double, 16> fixedToMoving{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::string error;
};

/// Rigid (rotation about the fixed image's centre and translation) or affine registration by Mattes mutual
/// information with regular-step gradient descent over a pyramid of three levels (both images averaged over blocks
/// of 4, 2 and 1 voxels a side), the metric taken at one fixed sample of the fixed voxels per level on all cores.
/// The parameters are scaled so that a step of one moves the sampled points by about a millimetre, whether it turns,
/// stretches or shifts them. `initialMetric` and `finalMetric` are taken at one sample of the full-resolution
/// fixed image. `iterationDone` is called after every iteration and stops the optimisation by returning true. Both
/// volumes must have the same dimension.
LinearResult registerLinear(Volume const& fixed, Volume const& moving, bool affine, int maxIterations, std::function<bool()> const& iterationDone);

}    // namespace Ombrelix::MutualInformation
