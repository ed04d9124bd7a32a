#pragma once

#include "sdk/algorithm/Algorithm.h"

namespace Ombrelix {

class SharedImageSet;

/// Rigid (rotation and translation) or affine registration of the moving image onto the fixed one by Mattes mutual
/// information (three resolution levels, regular-step gradient descent; see MutualInformationRegistration.h),
/// starting from the moving set's current placement. A success places every frame of the moving set anew: the found transform is
/// composed with its image-to-world matrices, so the voxels are not resampled.
///
/// Settings (`configure`): "affine" (bool, default false); in the sub-group "Optimizer": "dim" (6 rigid, 12 affine;
/// informational), "type" (kept for callers), "updateOnlyIfBetter" (bool, default true: a result whose metric value
/// is not better than the start's leaves the placement unchanged), "maxIterations" (int, default 200).
class LinearRegistration : public Algorithm
{
public:
    LinearRegistration(SharedImageSet const* fixed, SharedImageSet* moving);

    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;
    void compute() override;

    bool affine() const { return m_affine; }
    /// Mattes mutual information (lower is better) at the start and at the end of the last `compute()`.
    double initialMetric() const { return m_initialMetric; }
    double finalMetric() const { return m_finalMetric; }

private:
    SharedImageSet const* m_fixed;
    SharedImageSet* m_moving;
    bool m_affine = false;
    int m_optimizerType = 34;
    bool m_updateOnlyIfBetter = true;
    int m_maxIterations = 200;
    double m_initialMetric = 0.0;
    double m_finalMetric = 0.0;
};

}    // namespace Ombrelix
