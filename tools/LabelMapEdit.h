#pragma once

#include "model/DataSet.h"
#include "sdk/image/DataPointer.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/view/Adapters.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Ombrelix {

class AnnotationAction;
class AnnotationActionSharedState;

/// One edit of the active pixelwise layer's working label map, made the way every label tool makes it: change the
/// voxels of some frames (`write`, or the frames an SDK painter wrote, `addFrame`), then `commit`: update those
/// frames' has-data flags, mark the layer edited, record one named undo level over them, repaint the views.
///
/// Locked labels of the shared label-map settings are spared by `write` unless the tool says otherwise. Without a
/// dataset or an active pixelwise layer the edit is invalid and does nothing.
///
/// An edit of another pixelwise layer than the active one (a tool that writes several layers) has no locked labels
/// and records no undo level: the undo stacks follow the active layer.
///
/// An edit that waits (a progress dialog or a question in between) may see the window replace its dataset or layer
/// meanwhile: it is then invalid and does nothing, never touching what went.
class LabelMapEdit
{
public:
    enum class Locks
    {
        Spare,
        Overwrite
    };

    explicit LabelMapEdit(AnnotationAction const& tool);
    /// An edit of the pixelwise layer of this index; invalid when the dataset has no such layer.
    LabelMapEdit(AnnotationAction const& tool, std::size_t layerIndex);

    /// A layer with a label map, and the dataset's image and that label map still alive.
    bool valid() const { return m_layer && m_labelMap && m_image; }
    DataSet::PixelwiseData* layer() const { return valid() ? m_layer : nullptr; }
    SharedImageSet* labelMap() const { return valid() ? m_labelMap.get() : nullptr; }
    /// The dataset image's focused frame; 0 without dataset.
    std::size_t focusedFrame() const;
    /// Locked flags by label value.
    std::array<bool, 256> const& locked() const { return m_locked; }

    /// Sets every voxel of the frame (index in memory order, all channels) to `newValue(index, current)`, keeping
    /// voxels of locked labels with `Locks::Spare`. The frame joins the edit with a has-data flag from its content
    /// afterwards. True when a voxel changed. Out-of-range frames are ignored.
    template <class NewValue>
    bool write(std::size_t frame, NewValue&& newValue, Locks locks = Locks::Spare);

    /// How the views learn what changed in a frame of the edit: the whole frame is marked changed, or the writer marked
    /// the voxels it changed itself (an SDK painter marks each dab), so that the views bring only those up to date.
    enum class Changes
    {
        WholeFrame,
        MarkedByWriter
    };

    /// A frame that was changed by other means (an SDK painter), with its has-data flag; without a flag it is taken
    /// from the frame's value range when the edit is committed. Frames past the label map's end are ignored.
    void addFrame(std::size_t frame, std::optional<bool> hasData = std::nullopt, Changes changes = Changes::WholeFrame);
    /// The frames of the edit, in the order they joined.
    std::vector<std::size_t> const& frames() const { return m_frames; }

    /// Sets the flags of the edit's frames, marks their memory changed and the layer edited, records the undo level
    /// of this name over the frames (none with an empty name) and repaints. The frame list starts empty again.
    void commit(std::string const& undoName);

    /// The steps of `commit` for tools whose edits arrive piece by piece (a brush stroke).
    void setFlags();
    void markEdited();
    void recordUndoLevel(std::string const& undoName) const;
    void repaint() const;

private:
    void setLayer(DataSet::PixelwiseData* layer);

    // The layer is reached only while its label map lives: both go with their dataset.
    DataSet::PixelwiseData* m_layer = nullptr;
    DataPointer<SharedImageSet> m_labelMap;
    bool m_activeLayer = true;
    DataPointer<SharedImageSet> m_image;
    AnnotationActionSharedState* m_sharedState = nullptr;
    DisplayWidgetMultiAdapter m_display;
    std::array<bool, 256> m_locked{};
    std::vector<std::size_t> m_frames;
    std::vector<std::optional<bool>> m_hasData;
    std::vector<Changes> m_changes;
};

template <class NewValue>
bool LabelMapEdit::write(std::size_t frame, NewValue&& newValue, Locks locks)
{
    SharedImageSet* const labels = labelMap();
    if (!labels || frame >= std::size_t(labels->size()))
        return false;
    MemImage& memory = *labels->mem(int(frame));
    auto* const voxels = static_cast<std::uint8_t*>(memory.data());
    std::size_t const count = memory.descriptor().elementCount();
    bool const spare = locks == Locks::Spare;
    bool changed = false;
    bool anyLabel = false;
    for (std::size_t i = 0; i < count; ++i)
    {
        std::uint8_t const current = voxels[i];
        if (!(spare && m_locked[current]))
        {
            std::uint8_t const value = newValue(i, current);
            changed = changed || value != current;
            voxels[i] = value;
        }
        anyLabel = anyLabel || voxels[i] != 0;
    }
    addFrame(frame, anyLabel);
    return changed;
}

}    // namespace Ombrelix
