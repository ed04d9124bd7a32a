#pragma once

#include "sdk/image/WorldGrid.h"

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace Ombrelix::RegistrationItk {

/// Intensities (x fastest) on their grid in the world.
struct Volume
{
    std::vector<float> voxels;
    WorldGrid grid;
    /// 2 for a single slice (only x and y of the grid count), else 3.
    unsigned dimension = 3;
};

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
/// of 4, 2 and 1 voxels a side), the metric taken at a random sample of points on all cores. `initialMetric` and
/// `finalMetric` are taken on one regular lattice of the fixed image's voxels.
/// `iterationDone` is called after every iteration and stops the optimisation by returning true. Both volumes
/// must have the same dimension.
LinearResult registerLinear(Volume const& fixed, Volume const& moving, bool affine, int maxIterations, std::function<bool()> const& iterationDone);

}    // namespace Ombrelix::RegistrationItk
