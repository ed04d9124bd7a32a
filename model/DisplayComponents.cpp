/*
 * Carries stored window, level and label settings over to the display components of an image set.
 * setWindowLevel and setLabelDataComponent create the components they need, whereas
 * setLabelColours only updates one that exists. Both label functions copy the whole map of
 * configurations, change the copy and hand it back in one call, so values outside the label list
 * keep their entries.
 */
#include "model/DisplayComponents.h"

#include "model/ImageMetadata.h"
#include "model/LayerDefinitions.h"
#include "sdk/image/DisplayOptions.h"
#include "sdk/image/LabelDataComponent.h"
#include "sdk/image/SharedImageSet.h"

#include <map>

namespace Ombrelix::Utils {

void setWindowLevel(SharedImageSet const& set, ViewerMetadata const& metadata)
{
    auto& options2d = set.components().getOrCreate<DisplayOptions2d>();
    options2d.setWindow(metadata.window2d);
    options2d.setLevel(metadata.level2d);
    Image const* current = set.img(-1);
    // With no current image or a single slice, the 3D options are neither created nor changed.
    if (current && current->slices() >= 2)
    {
        auto& options3d = set.components().getOrCreate<DisplayOptions3d>();
        options3d.setWindow(metadata.window3d);
        options3d.setLevel(metadata.level3d);
    }
}

void setLabelDataComponent(SharedImageSet const& set, std::vector<PixelwiseLabelType> const& labels, bool visible2d,
                           bool visible3d, std::vector<bool> const& labelVisible)
{
    auto& component = set.components().getOrCreate<LabelDataComponent>();
    std::map<int, LabelDataComponent::LabelConfig> configs = component.labelConfigs();
    // The layer flags go to every configuration first; the loop over the labels then narrows them
    // for the listed values.
    for (auto& [value, config] : configs)
    {
        config.visible2d = visible2d;
        config.visible3d = visible3d;
    }
    for (std::size_t i = 0; i < labels.size(); ++i)
    {
        // A label holding Background's value does not name the unlabelled voxels.
        if (holdsBackgroundValue(labels, i))
            continue;
        PixelwiseLabelType const& label = labels[i];
        // Creates the entry when the value has none yet. Of two labels with the same value, the
        // later one decides.
        LabelDataComponent::LabelConfig& config = configs[label.value];
        config.name = label.name.toUtf8().toStdString();
        config.color = label.color;
        // With labelVisible {true, false} and three labels of non-zero value, the first is shown,
        // the second hidden and the third shown, as it has no entry.
        bool const shown = label.value != 0 && (i >= labelVisible.size() || labelVisible[i]);
        config.visible2d = shown && visible2d;
        config.visible3d = shown && visible3d;
    }
    component.setLabelConfigs(std::move(configs));
}

void setLabelColours(SharedImageSet const& set, std::vector<PixelwiseLabelType> const& labels)
{
    auto* const component = set.components().get<LabelDataComponent>();
    if (!component)
        return;
    std::map<int, LabelDataComponent::LabelConfig> configs = component->labelConfigs();
    for (PixelwiseLabelType const& label : labels)
        if (auto const found = configs.find(label.value); found != configs.end())
            found->second.color = label.color;
    component->setLabelConfigs(std::move(configs));
}

}    // namespace Ombrelix::Utils
