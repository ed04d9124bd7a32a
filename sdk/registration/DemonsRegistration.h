#pragma once

#include "sdk/algorithm/Algorithm.h"
#include "sdk/core/Parameter.h"

namespace Ombrelix {

class SharedImageSet;

/// Deformable registration of the moving set's focused frame onto the fixed set's focused frame: diffeomorphic
/// Demons over an image pyramid. The result is a `GlDenseDeformation` on the fixed frame's grid, attached to the
/// moving frame, such that the moving frame seen through it matches the fixed frame. A deformation already attached
/// to the moving frame is the starting point, so repeated runs refine it.
///
/// Parameters (the keys of a "Demons" group of registration settings): `numLevels` pyramid levels (at most as many as
/// keep 8 voxels along the shorter in-plane axis of the coarsest level; the slices are halved only while 8 remain),
/// `minLevel` the
/// finest level that is computed (1 = full resolution), `halfKernelSize` the half width of the Gaussian that
/// regularises the field (in voxels, sigma = half width / 3), `maxIterations` per level (at most: a level whose metric
/// has stopped improving ends early), `verbose` logs the metric of every iteration.
///
/// Fails with `InvalidInput` for empty sets or frames of different dimension or channel count, and with `Error`
/// when ITK throws (the message is logged). A cancelled progress task stops the iterations; the field reached so
/// far is attached.
class DemonsRegistration : public Algorithm
{
public:
    DemonsRegistration(SharedImageSet* fixed, SharedImageSet* moving);
    ~DemonsRegistration() override;

    void compute() override;

    Parameter<int> numLevels{"numLevels", 3};
    Parameter<int> minLevel{"minLevel", 1};
    Parameter<int> halfKernelSize{"halfKernelSize", 3};
    Parameter<int> maxIterations{"maxIterations", 50};
    Parameter<bool> verbose{"verbose", false};

private:
    SharedImageSet* m_fixed;
    SharedImageSet* m_moving;
};

}    // namespace Ombrelix
