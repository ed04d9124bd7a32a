#pragma once

#include "sdk/algorithm/Algorithm.h"

namespace Ombrelix {

class SharedImageSet;

/// Fills the gaps between the labelled slices of a binary label map by shape-based interpolation. Along every axis
/// on which labelled slices (slices holding a non-zero voxel) lie apart, each empty run of slices between two
/// labelled ones is filled by blending the signed distance maps of those two slices linearly across the run
/// (Maurer, in millimetres, negative inside) and marking the voxels where the blend is at most 0. The axes'
/// results are joined.
///
/// Works on the focused frame of the input (8-bit, one channel; `InvalidInput` otherwise). The output is one image
/// set of one frame with the input frame's geometry, 1 on the input's voxels and on the interpolated ones, 0
/// elsewhere. A cancelled progress task ends the run with `Error` and no output.
class LabelMapInterpolationAlgorithm : public Algorithm
{
public:
    explicit LabelMapInterpolationAlgorithm(SharedImageSet const& labels);
    ~LabelMapInterpolationAlgorithm() override;

    void compute() override;
    OwningDataList takeOutput() override;

private:
    SharedImageSet const& m_labels;
    std::unique_ptr<SharedImageSet> m_output;
};

}    // namespace Ombrelix
