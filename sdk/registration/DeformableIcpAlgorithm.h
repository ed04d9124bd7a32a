#pragma once

#include "sdk/algorithm/Algorithm.h"
#include "sdk/core/Parameter.h"

namespace Ombrelix {

class PointCloud;

/// Moves the points of a moving cloud onto the shape of a fixed cloud by a smooth non-rigid deformation (coherent
/// point drift): the moving cloud keeps its count and order, only its points change.
///
/// Parameters: "smoothness" (width of the Gaussian motion kernel, in units of the clouds' joint spread),
/// "regularization" (weight of the motion's smoothness against the fit), "estimateOutliers" (a uniform outlier share
/// of "outlierWeight" in the matching; off: every point is matched), "maxIterations" and "tolerance" (end when the
/// fit's variance changes by less). Fails (`InvalidInput`) for an empty cloud or points that are not finite; the
/// moving cloud is then left as it was.
class DeformableIcpAlgorithm : public Algorithm
{
public:
    DeformableIcpAlgorithm(PointCloud const& fixed, PointCloud& moving);
    ~DeformableIcpAlgorithm() override;

    Parameter<double> smoothness{"smoothness", 2.0};
    Parameter<double> regularization{"regularization", 2.0};
    Parameter<bool> estimateOutliers{"estimateOutliers", true};
    Parameter<double> outlierWeight{"outlierWeight", 0.1};
    Parameter<int> maxIterations{"maxIterations", 150};
    Parameter<double> tolerance{"tolerance", 1e-8};

    void compute() override;

private:
    PointCloud const& m_fixed;
    PointCloud& m_moving;
};

}    // namespace Ombrelix
