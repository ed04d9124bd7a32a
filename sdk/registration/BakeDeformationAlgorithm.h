#pragma once

#include "sdk/algorithm/Algorithm.h"

#include <memory>

namespace Ombrelix {

class SharedImageSet;

/// Resamples every frame that has a deformation attached through it, on the frame's own grid: the output voxel at
/// world position x takes the input's value at x + displacement(x). Frames without a deformation are copied. The
/// output is a new set like the input (name, modality, properties, components) whose frames carry no deformation.
///
/// Linear interpolation by default, nearest neighbour for label maps; samples outside the input are 0.
class BakeDeformationAlgorithm : public Algorithm
{
public:
    explicit BakeDeformationAlgorithm(SharedImageSet* input);
    ~BakeDeformationAlgorithm() override;

    void setNearestInterpolation(bool nearest) { m_nearest = nearest; }

    void compute() override;
    OwningDataList takeOutput() override;

private:
    SharedImageSet* m_input;
    bool m_nearest = false;
    std::unique_ptr<SharedImageSet> m_output;
};

}    // namespace Ombrelix
