#pragma once

#include "sdk/core/Signal.h"
#include "tools/AnnotationAction.h"

#include <cstdint>
#include <functional>
#include <string>

class QEvent;

namespace Ombrelix {

class BrushSettingsWidget;
class LabelSelector;
struct PixelwiseLabelType;

namespace Seg {
class Brush;
}

/// What the tools that edit the active pixelwise layer's label map have in common: they need a pixelwise layer,
/// never only read, spare locked labels, keep the label map out of the 3D view while a brush stroke lasts and align
/// the views to the voxel grid for the 2D brush.
class LabelMapTool : public AnnotationAction, public SignalReceiver
{
public:
    bool isProjectCompatible() const override;
    bool isProjectCompatible(Flags<Project::ProjectType> const& kinds, bool local) const override;
    bool areActiveLayersCompatible() const override;
    bool isDataSetCompatible(DataSet const&) const override { return true; }
    bool isReadOnly() const override { return false; }

protected:
    /// Calls `preserve(value, locked)` for every label of the active layer with its lock flag of the shared
    /// label-map settings (unlocked past the end of the flags).
    void forEachLabelLock(std::function<void(std::uint8_t, bool)> const& preserve) const;
    /// The name of an undo level: `format` with the label's name, or "??" without a label.
    static std::string levelName(char const* format, PixelwiseLabelType const* label);

    /// Takes the active layer's label map out of (or back into) the first 3D view that accepts the dataset image,
    /// unless the live 3D label update setting is on.
    void hideLabelMapIn3D() const;
    void showLabelMapIn3D() const;
    /// While the tool is active, with the 2D brush on a volume and the setting "When 2D Brush is Enabled".
    bool paintsOnVoxelGrid() const;
    /// Resets the views to the image's voxel grid when `paintsOnVoxelGrid`.
    void alignViewsMaybe() const;

    /// Connects the brush's stroke start and end to `hideLabelMapIn3D`, `showLabelMapIn3D` and `finished` (after
    /// the label map is back).
    void connectStrokes(Seg::Brush& brush, std::function<void()> finished);
    /// The wheel to the brush settings, keys to the brush settings and then the label selector; true when used.
    static bool forwardToWidgets(QEvent* event, BrushSettingsWidget* brushSettings, LabelSelector* labels);
};

}    // namespace Ombrelix
