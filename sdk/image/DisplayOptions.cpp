/*
 * Manages the named presets and stores them next to the base class's options. Applying a preset
 * only writes its numbers into the base parameters, whose own change signals notify the listeners;
 * edits of the list itself emit `changed` here.
 */
#include "sdk/image/DisplayOptions.h"

namespace Ombrelix {

namespace {
constexpr char const* presetsGroup = "windowLevelPresets";
}

void DisplayOptions2d::addWindowLevelPreset(WindowLevelPreset preset)
{
    m_presets.push_back(std::move(preset));
    changed.emitSignal();
}

void DisplayOptions2d::removeAllWindowLevelPresets()
{
    if (m_presets.empty())
        return;
    m_presets.clear();
    changed.emitSignal();
}

bool DisplayOptions2d::applyWindowLevelPreset(int index)
{
    if (index < 0 || index >= int(m_presets.size()))
        return false;
    // A copy, because `setWindow` may run listeners of `changed`, and one that edits the presets
    // would invalidate a reference into the vector before the level is read.
    WindowLevelPreset const preset = m_presets[std::size_t(index)];
    setWindow(preset.window);
    setLevel(preset.level);
    return true;
}

void DisplayOptions2d::configure(Properties const* properties)
{
    if (!properties)
        return;
    DisplayOptions::configure(properties);
    // A missing group keeps the current presets, whereas a group without entries clears them.
    Properties const* group = properties->subProperties(presetsGroup);
    if (!group)
        return;
    std::vector<WindowLevelPreset> presets;
    for (Properties const* entry : group->subProperties())
    {
        WindowLevelPreset preset;
        entry->param("name", preset.name);
        entry->param("window", preset.window);
        entry->param("level", preset.level);
        presets.push_back(std::move(preset));
    }
    // Reading back an identical list stays silent, so listeners are not woken for nothing.
    if (presets == m_presets)
        return;
    m_presets = std::move(presets);
    changed.emitSignal();
}

void DisplayOptions2d::configuration(Properties* properties) const
{
    if (!properties)
        return;
    DisplayOptions::configuration(properties);
    // Written also when empty, so that reading it back clears presets.
    Properties* group = properties->subProperties(presetsGroup, true);
    for (std::size_t index = 0; index < m_presets.size(); ++index)
    {
        // The position serves as group name; reading relies on the order of the groups and does
        // not parse it.
        Properties* entry = group->addSubProperties(std::to_string(index));
        entry->setParam("name", m_presets[index].name);
        entry->setParam("window", m_presets[index].window);
        entry->setParam("level", m_presets[index].level);
    }
}

}    // namespace Ombrelix
