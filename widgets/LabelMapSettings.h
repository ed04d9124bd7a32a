#pragma once

#include "model/LayerDefinitions.h"
#include "sdk/core/Signal.h"

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace Ombrelix {

/// The label-map part of the state that the tools of one annotation panel share: the project's pixelwise layers,
/// the active one, and which of its labels are active, locked and visible, with the global label-map display
/// settings. The panel keeps it in step with the project; label selectors and tools read and change it and announce
/// every change through `changed`.
struct LabelMapSettings
{
    /// The project's pixelwise layers, in project order.
    std::vector<PixelwiseLayer const*> layers;
    /// Indices into the active layer's labels of the active labels; the first is the one tools work with. An index
    /// without a label means no label.
    std::vector<std::size_t> active;
    /// One flag per label of `layer`: locked labels must not be overwritten.
    std::vector<bool> locked;
    /// One flag per label of `layer`; entry 0 is always false.
    std::vector<bool> visible;
    bool globalVisibility2D = true;
    bool globalVisibility3D = true;
    float globalOpacity2D = 1.0f;
    float globalOpacity3D = 1.0f;
    /// Emitted after a change.
    Signal<> changed;
    /// Makes the given pixelwise layer (or none) the project's active one; set by the panel, may be empty.
    std::function<void(std::optional<std::size_t>)> setActiveLayer;
    /// The active pixelwise layer, or null.
    PixelwiseLayer const* layer = nullptr;
    /// Its index in `layers`.
    std::optional<std::size_t> layerIndex;

    /// Hides the label map behind a tool's preview while the tool is active: both global opacities go to 0 (announced),
    /// and the ones the user chose are kept, to be stored meanwhile and given back by `endPreview`. A second call
    /// before `endPreview` keeps what the first kept.
    void hideBehindPreview();
    /// Gives each global opacity that is still 0 its kept value back (announced when one came back); one the user
    /// set meanwhile stays as set.
    void endPreview();
    /// The global opacities as the user chose them: what `endPreview` would leave.
    float chosenOpacity2D() const;
    float chosenOpacity3D() const;

    /// 256 flags indexed by label value: true for the labels of the active layer whose `locked` flag is set. A label
    /// holding Background's value owns no voxels: Background's own flag decides for the value 0.
    std::array<bool, 256> lockedLabels() const
    {
        std::array<bool, 256> flags{};
        if (!layer)
            return flags;
        for (std::size_t i = 0; i < locked.size() && i < layer->types().size(); ++i)
            if (locked[i] && !holdsBackgroundValue(*layer, i))
                flags[layer->types()[i].value] = true;
        return flags;
    }

private:
    /// The global opacities (2D, 3D) the user chose, while a preview hides the label map.
    std::optional<std::pair<float, float>> m_opacitiesBehindPreview;
};

}    // namespace Ombrelix
