#include "sdk/image/LabelDataComponent.h"

#include <limits>

namespace Ombrelix {

bool LabelDataComponent::LabelConfig::operator==(LabelConfig const& other) const
{
    return name == other.name && color == other.color && visible2d == other.visible2d && visible3d == other.visible3d;
}

void LabelDataComponent::setLabelConfigs(std::map<int, LabelConfig> labels)
{
    if (labels == m_labels)
        return;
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

void LabelDataComponent::configure(Properties const* properties)
{
    if (!properties)
        return;
    std::map<int, LabelConfig> labels;
    for (Properties const* group : properties->subProperties())
    {
        auto value = PropertiesDetail::parseInt(group->name(), std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
        if (!value)
            continue;
        LabelConfig config;
        group->param("name", config.name);
        group->param("color", config.color);
        group->param("visible2d", config.visible2d);
        group->param("visible3d", config.visible3d);
        labels[int(*value)] = std::move(config);
    }
    setLabelConfigs(std::move(labels));
}

void LabelDataComponent::configuration(Properties* properties) const
{
    if (!properties)
        return;
    for (auto const& [value, config] : m_labels)
    {
        Properties* group = properties->addSubProperties(std::to_string(value));
        group->setParam("name", config.name);
        group->setParam("color", config.color);
        group->setParam("visible2d", config.visible2d);
        group->setParam("visible3d", config.visible3d);
    }
}

}    // namespace Ombrelix
