/*
 * Keeps the name, colour and visibility of label values, and finds which values occur in label
 * images. Edits end in setLabelConfigs, setLabelConfig or removeLabel, which emit the changed
 * signal only when something really changed. Detection scans the voxels and adds defaults for
 * unknown values; visibility changes also start from a default when the label is missing. Settings
 * are saved as one group per label, named by its value.
 */
#include "sdk/image/LabelDataComponent.h"

#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"

#include <algorithm>
#include <array>

#include <cmath>

#include <limits>
#include <type_traits>

namespace Ombrelix {

bool LabelDataComponent::LabelConfig::operator==(LabelConfig const& other) const
{
    return name == other.name && color == other.color && visible2d == other.visible2d && visible3d == other.visible3d;
}

void LabelDataComponent::setLabelConfigs(std::map<int, LabelConfig> labels)
{
    if (labels == m_labels)
        return;
    // The new state is stored before the signal, so listeners that read the labels back see it.
    m_labels = std::move(labels);
    changed.emitSignal();
}

std::optional<LabelDataComponent::LabelConfig> LabelDataComponent::labelConfig(int value) const
{
    auto found = m_labels.find(value);
    if (found == m_labels.end())
        return std::nullopt;
    return found->second;
}

void LabelDataComponent::setLabelConfig(int value, LabelConfig config)
{
    auto found = m_labels.find(value);
    if (found != m_labels.end() && found->second == config)
        return;
    m_labels[value] = std::move(config);
    changed.emitSignal();
}

bool LabelDataComponent::removeLabel(int value)
{
    if (m_labels.erase(value) == 0)
        return false;
    changed.emitSignal();
    return true;
}

// Replaces the whole map rather than merging: labels without a group disappear, while null
// properties leave everything as it was.
void LabelDataComponent::configure(Properties const* properties)
{
    if (!properties)
        return;
    std::map<int, LabelConfig> labels;
    for (Properties const* group : properties->subProperties())
    {
        auto value = PropertiesDetail::parseInt(group->name(), std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
        // Groups whose name is not an integer are not labels and are skipped.
        if (!value)
            continue;
        LabelConfig config;
        group->param("name", config.name);
        group->param("color", config.color);
        group->param("visible2d", config.visible2d);
        group->param("visible3d", config.visible3d);
        labels[int(*value)] = std::move(config);
    }
    // Handing over the finished map gives at most one signal for the whole load.
    setLabelConfigs(std::move(labels));
}

void LabelDataComponent::configuration(Properties* properties) const
{
    if (!properties)
        return;
    for (auto const& [value, config] : m_labels)
    {
        // The decimal value as group name is what configure parses back into the key.
        Properties* group = properties->addSubProperties(std::to_string(value));
        group->setParam("name", config.name);
        group->setParam("color", config.color);
        group->setParam("visible2d", config.visible2d);
        group->setParam("visible3d", config.visible3d);
    }
}



// Overwrites an existing configuration of this value; callers that want to keep one test hasLabel
// first. Value 0 becomes a fully transparent background.
void LabelDataComponent::setDefaultLabelConfig(int value)
{
    LabelConfig config;
    config.name = value == 0 ? "Background" : "Label " + std::to_string(value);
    if (value == 0)
        config.color = {0.0, 0.0, 0.0, 0.0};
    else
    {
        // Hues a golden-ratio step apart: neighbouring values never look alike.
        double const hue = std::fmod(value * 0.618033988749895, 1.0) * 6.0;
        // x is the channel that rises or falls within each sixth of the colour circle. Value 1
        // gives hue 3.708 and x 0.292, hence the blue (0, 0.292, 1); value 2 gives hue 1.416 and x
        // 0.584, hence the green (0.584, 1, 0).
        double const x = 1.0 - std::abs(std::fmod(hue, 2.0) - 1.0);
        Eigen::Vector3d const rgb = hue < 1 ? Eigen::Vector3d(1, x, 0) : hue < 2 ? Eigen::Vector3d(x, 1, 0) : hue < 3 ? Eigen::Vector3d(0, 1, x)
                                  : hue < 4 ? Eigen::Vector3d(0, x, 1) : hue < 5 ? Eigen::Vector3d(x, 0, 1) : Eigen::Vector3d(1, 0, x);
        config.color = {rgb.x(), rgb.y(), rgb.z(), 1.0};
    }
    setLabelConfig(value, std::move(config));
}

namespace {

// `kind` points to the flag to change, so one function serves both the 2D and the 3D setting.
void setLabelVisibility(LabelDataComponent& labels, int value, bool LabelDataComponent::LabelConfig::*kind, bool visible)
{
    // Creating the label first guarantees that the optional below holds a value. A new label can
    // therefore emit two signals, one for the default and one for the flag.
    if (!labels.hasLabel(value))
        labels.setDefaultLabelConfig(value);
    LabelDataComponent::LabelConfig config = *labels.labelConfig(value);
    config.*kind = visible;
    labels.setLabelConfig(value, std::move(config));
}

}    // namespace

void LabelDataComponent::setVisibility2d(int value, bool visible)
{
    setLabelVisibility(*this, value, &LabelConfig::visible2d, visible);
}

void LabelDataComponent::setVisibility3d(int value, bool visible)
{
    setLabelVisibility(*this, value, &LabelConfig::visible3d, visible);
}

void LabelDataComponent::removeUnusedLabels(SharedImageSet const& labelMap)
{
    std::array<bool, 256> used{};
    for (int frame = 0; frame < labelMap.size(); ++frame)
        if (MemImage const* image = labelMap.mem(frame))
            if (auto const* labels = image->typed<std::uint8_t>())
                for (std::size_t i = 0; i < labels->elementCount(); ++i)
                    used[labels->pointer()[i]] = true;
    std::map<int, LabelConfig> kept;
    for (auto const& [value, config] : m_labels)
        if (value >= 0 && value < 256 && used[std::size_t(value)])
            kept.emplace(value, config);
    // `kept` is a subset of the current labels, so equal sizes mean that nothing was dropped.
    if (kept.size() != m_labels.size())
        setLabelConfigs(std::move(kept));
}

// Returns the whole-number values from 0 to 65535 that occur in any frame, ascending and without
// duplicates. Frames without a memory image are passed over.
std::vector<int> LabelDataComponent::valuesPresent(SharedImageSet const& labels)
{
    constexpr int valueRange = 65536;
    std::vector<bool> present(valueRange, false);
    for (int frame = 0; frame < labels.size(); ++frame)
        if (MemImage const* image = labels.mem(frame))
            visitTyped(*image, [&](auto const& typed) {
                using T = std::remove_cv_t<std::remove_reference_t<decltype(*typed.pointer())>>;
                T const* voxels = typed.pointer();
                std::size_t const count = typed.elementCount();
                for (std::size_t i = 0; i < count; ++i)
                {
                    T const value = voxels[i];
                    if constexpr (std::is_floating_point_v<T>)
                    {
                        // Written as a negation so that NaN, which fails every comparison, is
                        // skipped too. Fractions such as 1.5 are no labels. The range test must
                        // precede the conversion to an index.
                        if (!(value >= 0 && value < valueRange) || value != std::floor(value))
                            continue;
                    }
                    else if (static_cast<long long>(value) < 0 || static_cast<long long>(value) >= valueRange)
                        continue;
                    present[std::size_t(value)] = true;
                }
            });
    std::vector<int> values;
    for (int value = 0; value < valueRange; ++value)
        if (present[std::size_t(value)])
            values.push_back(value);
    return values;
}

// Adds defaults for new values only, so names and colours already set survive. Each added label
// emits its own signal.
void LabelDataComponent::detectLabels(SharedImageSet const& labels)
{
    for (int value : valuesPresent(labels))
        if (!hasLabel(value))
            setDefaultLabelConfig(value);
}

}    // namespace Ombrelix
