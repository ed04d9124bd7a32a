#pragma once

#include "sdk/seg/Contour.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace Ombrelix {

class LabelMapEdit;
class Progress;
class SharedImageSet;

namespace Seg {
class ContoursStorageComponent;
}

/// What the contour tool does with the contour store of a label map and with the label map itself: rasterise a
/// frame's contours, erase the pixels of contours, clear contours over frames and trace contours from the labels.
/// On volumes contours are vector annotations only, and the label map is never written.
///
/// Label-map changes go into the caller's `LabelMapEdit`, which the caller commits.
class ContourStoreOperations
{
public:
    /// Contours become masks on the grid of `reference` (the dataset's image).
    ContourStoreOperations(SharedImageSet& labelMap, SharedImageSet const& reference, bool volume);

    /// The label map's contour store; made when missing with `create`, else null when there is none.
    Seg::ContoursStorageComponent* store(bool create) const;

    /// Replaces the frame's labels by the union of its contours (where contours overlap, the one that paints last
    /// wins); a frame without contours keeps its pixels.
    void writeContoursToFrame(int frame, LabelMapEdit& edit) const;
    /// Clears the unlocked pixels that any of the contours covers in the frame.
    void removeContourSegmentation(std::vector<Seg::Contour const*> const& contours, int frame, LabelMapEdit& edit) const;

    struct Clearing
    {
        std::pair<int, int> range;
        /// Clears only contours of this label value; all without one.
        std::optional<int> onlyLabel;
        /// Keeps the contours' pixels in the label map.
        bool preserveSegmentation = false;
    };
    /// Removes the matching contours of every frame of the range (and, unless preserved, their pixels), telling
    /// `forget` of each contour before it goes. Clearing all contours of every frame removes the store itself.
    /// Returns the frames of the range.
    std::vector<int> removeAllContours(Clearing const& clearing, LabelMapEdit& edit, std::function<void(Seg::Contour*)> const& forget) const;

    struct Tracing
    {
        std::vector<std::uint8_t> labels;
        /// The names of `labels`, in their order.
        std::vector<std::string> names;
        std::pair<int, int> range;
        /// The tracer's division factor: 1 to 100.
        int divisionFactor = 21;
    };
    /// Adds the traced contours of the labels in the frames of the range to the store; returns the frames of the
    /// range within the label map. Throws what the tracer throws.
    std::vector<int> generateContours(Tracing const& tracing, Progress* progress, LabelMapEdit& edit) const;

private:
    SharedImageSet& m_labelMap;
    SharedImageSet const& m_reference;
    bool m_volume;
};

}    // namespace Ombrelix
