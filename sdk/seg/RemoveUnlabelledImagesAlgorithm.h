#pragma once

#include "sdk/algorithm/Algorithm.h"

#include <vector>

namespace Ombrelix {

class SharedImageSet;

/// Removes the frames whose label map frame holds only zeros from an image set and its label map, unless the frame
/// is marked to be kept. Both sets change in place; the frames that stay keep their order.
///
/// Fails (`InvalidInput`, nothing changed) when the two sets have different frame counts.
class RemoveUnlabelledImagesAlgorithm : public Algorithm
{
public:
    RemoveUnlabelledImagesAlgorithm(SharedImageSet* images, SharedImageSet* labels);

    /// One flag per frame: a set flag keeps the frame even when its labels are empty. Missing flags count as unset.
    void setKeepImages(std::vector<bool> keep) { m_keep = std::move(keep); }

    void compute() override;

    /// The 0-based indices (before the removal) of the frames that stayed, ascending.
    std::vector<int> const& keptIndices() const { return m_keptIndices; }

private:
    SharedImageSet* m_images;
    SharedImageSet* m_labels;
    std::vector<bool> m_keep;
    std::vector<int> m_keptIndices;
};

}    // namespace Ombrelix
