#pragma once

#include "sdk/image/DataPointer.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/view/Adapters.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace Ombrelix {
class SharedImageSet;
}

namespace Ombrelix::Seg {

/// Labels the voxels of an image whose value lies in a range [low, high] (ends included, in the image's real-value
/// units, channel 0). While enabled the slice views show a live preview of the focused frame: the active label,
/// half transparent, where `apply` would write it.
class ThresholdTool
{
public:
    explicit ThresholdTool(DisplayWidgetMultiAdapter views);
    ~ThresholdTool();
    ThresholdTool(ThresholdTool const&) = delete;
    ThresholdTool& operator=(ThresholdTool const&) = delete;

    /// The image read and the label map written; both null to detach. Neither is owned.
    void setTargetLabelMap(SharedImageSet const* image, SharedImageSet* labelMap);
    void enable();
    void disable();
    bool isEnabled() const { return m_enabled; }

    void setRangeOriginal(double low, double high);
    double low() const { return m_low; }
    double high() const { return m_high; }
    void setActiveLabel(std::uint8_t value);
    std::uint8_t activeLabel() const { return m_label; }
    void setPreserveLabel(std::uint8_t value, bool preserve);

    /// Writes the active label into that frame of the label map where the image lies in the range, keeping the
    /// voxels of preserved labels. Nothing without a target or for a frame the label map or image lack, or when
    /// their sizes differ.
    void apply(int frame);

private:
    class Preview;

    /// Calls `visit(index, label voxel, inside)` for every voxel of the frame, `inside` telling whether the label
    /// would be written there; false (and no call) when the frame does not fit.
    template <class Visit>
    bool forEachVoxel(int frame, Visit&& visit) const;
    /// Where the frame's voxels would take the label: one flag per label-map voxel; empty when nothing fits.
    std::vector<std::uint8_t> selection(int frame) const;
    void previewChanged();

    DisplayWidgetMultiAdapter m_views;
    DataPointer<SharedImageSet const> m_image;
    DataPointer<SharedImageSet> m_labelMap;
    double m_low = 0.0;
    double m_high = 0.0;
    std::uint8_t m_label = 1;
    std::array<bool, 256> m_preserved{};
    bool m_enabled = false;
    std::unique_ptr<Preview> m_preview;
    std::vector<InteractiveViewAdapter> m_previewViews;
};

}    // namespace Ombrelix::Seg
