/*
 * Fills in and reads the map from component numbers to label positions. Both assigning functions
 * first ask `settledComponents` which numbers must stay as they are and write only the rest;
 * `labelValues` and `labelConfigs` turn the map into the bytes written back and the colours shown.
 * A position past the end of the label list counts as no label, so the assigning functions may
 * overwrite such an entry unless its component is locked.
 */
#include "segmentation/ComponentAssignment.h"

#include "utils/Utils.h"

#include <QColor>

#include <algorithm>

namespace Ombrelix::ComponentAssignment {

namespace {

/// Components that keep what they have: the background, those with a label and the locked ones.
std::array<bool, componentNumberCount> settledComponents(ComponentAssignments const& assignments, ComponentAssignments const& locked,
                                                         std::size_t labelCount)
{
    std::array<bool, componentNumberCount> settled{};
    settled[0] = true;
    for (auto const& [number, position] : assignments)
        if (number != 0 && position < labelCount)
            settled[number] = true;
    // Locked numbers are settled whatever their position, even one past the end.
    for (auto const& [number, position] : locked)
        settled[number] = true;
    return settled;
}

}    // namespace

int assignedCount(ComponentAssignments const& assignments, std::size_t labelCount)
{
    int assigned = 0;
    for (auto const& [number, position] : assignments)
        assigned += number != 0 && position < labelCount ? 1 : 0;
    return assigned;
}

void assignUnassignedTo(ComponentAssignments& assignments, ComponentAssignments const& locked, std::size_t labelCount, int count,
                        std::uint8_t position)
{
    std::array<bool, componentNumberCount> const settled = settledComponents(assignments, locked, labelCount);
    // With `count` 4, three labels, nothing locked and assignments {1: 0, 2: 7}, component 2 is
    // open because 7 is past the end, so 2 and 3 receive `position` and 1 keeps 0.
    for (int number = 1; number < count; ++number)
        if (!settled[std::size_t(number)])
            assignments[std::uint8_t(number)] = position;
}

void assignPreviousLabels(ComponentAssignments& assignments, ComponentAssignments const& locked, std::size_t labelCount,
                          ComponentImage const& components, ComponentImage const& values,
                          std::array<std::uint8_t, componentNumberCount> const& positions)
{
    std::array<bool, componentNumberCount> settled = settledComponents(assignments, locked, labelCount);
    // `settled` doubles as the record of components already met, so the first voxel in index order
    // decides and later voxels with other values change nothing.
    for (std::size_t i = 0; i < components.elementCount(); ++i)
        if (!settled[components[i]])
        {
            settled[components[i]] = true;
            assignments[components[i]] = positions[values[i]];
        }
}

std::array<std::uint8_t, componentNumberCount> labelValues(ComponentAssignments const& assignments, std::vector<std::uint8_t> const& valueAtPosition)
{
    std::array<std::uint8_t, componentNumberCount> values{};
    for (auto const& [number, position] : assignments)
        if (position < valueAtPosition.size())
            values[number] = valueAtPosition[position];
    return values;
}

std::map<int, LabelDataComponent::LabelConfig> labelConfigs(ComponentAssignments const& assignments, std::vector<PixelwiseLabelType> const& labels)
{
    std::map<int, LabelDataComponent::LabelConfig> configs;
    LabelDataComponent::LabelConfig background;
    background.name = "Background";
    background.visible2d = background.visible3d = false;
    configs[0] = background;
    std::vector<std::array<double, 4>> const& palette = Utils::colors();
    for (int number = 1; number < componentNumberCount && std::size_t(number) < palette.size(); ++number)
    {
        std::array<double, 4> const& entry = palette[std::size_t(number)];
        QColor pale = QColor::fromRgbF(entry[0], entry[1], entry[2], entry[3]).toHsv();
        // Qt reports hue -1 for greys, which the lower bound turns into 0.
        pale.setHsvF(std::max(0.0, pale.hsvHueF()), 0.2, 0.8, entry[3]);
        LabelDataComponent::LabelConfig config;
        config.name = "Component " + std::to_string(number);
        config.color = Eigen::Vector4d(pale.redF(), pale.greenF(), pale.blueF(), pale.alphaF());
        configs[number] = config;
    }
    // Runs last so that a label's colour and visibility replace the pale entry; `configs[number]`
    // also creates the entry for a number past the end of the palette.
    for (auto const& [number, position] : assignments)
        if (position < labels.size())
        {
            PixelwiseLabelType const& label = labels[position];
            LabelDataComponent::LabelConfig& config = configs[number];
            config.color = label.value != 0 ? label.color : Eigen::Vector4d(0.1, 0.1, 0.1, 1.0);
            config.visible2d = true;
            config.visible3d = label.value != 0;
        }
    return configs;
}

}    // namespace Ombrelix::ComponentAssignment
