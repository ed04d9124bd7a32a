#pragma once

#include "sdk/algorithm/Algorithm.h"

namespace Ombrelix {

class SharedImageSet;

/// Splits an image set into one image set per frame, in frame order. Each piece holds a copy of its frame (voxels
/// and matrix) and the name, modality, properties and components of the input; the input stays as it is.
class SplitImageSetAlgorithm : public Algorithm
{
public:
    explicit SplitImageSetAlgorithm(SharedImageSet const* input);
    ~SplitImageSetAlgorithm() override;

    /// Whether `data` is exactly one image set.
    static bool createCompatible(DataList const& data, Algorithm** out);

    void compute() override;
    OwningDataList takeOutput() override;

private:
    SharedImageSet const* m_input;
    OwningDataList m_output;
};

}    // namespace Ombrelix
