#pragma once

#include "sdk/algorithm/Algorithm.h"

#include <memory>

namespace Ombrelix {

class SharedImageSet;

/// Joins the channels of two image sets frame by frame: output frame i holds the channels of `first`'s frame i
/// followed by those of `second`'s, with the geometry, matrix, name, modality and components of `first`.
///
/// Fails (`InvalidInput`) unless both sets have the same frame count and each pair of frames the same size and
/// pixel type.
class MergeChannelsAlgorithm : public Algorithm
{
public:
    MergeChannelsAlgorithm(SharedImageSet const* first, SharedImageSet const* second);
    ~MergeChannelsAlgorithm() override;

    void compute() override;
    OwningDataList takeOutput() override;

private:
    SharedImageSet const* m_first;
    SharedImageSet const* m_second;
    std::unique_ptr<SharedImageSet> m_output;
};

}    // namespace Ombrelix
