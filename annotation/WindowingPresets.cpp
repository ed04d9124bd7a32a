/*
 * Keeps window/level presets per modality and converts them between the lists in memory, the
 * configuration groups and the server's JSON. For a remote project, `loadFromMetaData` fills the
 * lists, `mergedMetaData` builds what is to be written, and `markStored` or `markMaybeStored`
 * records how the write went. The `isNew` flag steers this path: only flagged presets are sent,
 * and only they survive the next load.
 */
#include "annotation/WindowingPresets.h"

#include "sdk/core/Properties.h"

#include <QJsonArray>

#include <algorithm>
#include <stdexcept>

namespace Ombrelix {

namespace {

constexpr char const* groupKey = "windowingPresets";

// A missing or differently shaped level reads as an empty object, so callers need no checks of
// their own.
QJsonObject serverPresets(QJsonObject const& metaData)
{
    return metaData.value("ui_settings").toObject().value("windowing_presets").toObject();
}

// The server's lists are keyed by the modality's name, unlike the configuration groups, which use
// its number.
QString serverKey(Data::Modality modality)
{
    return QString::fromStdString(Data::modalityString(modality));
}

// `takeHeldAsStored` compares whole objects of this form, so a member added here changes both what
// is sent and what counts as the same preset.
QJsonObject serverPreset(WindowingPreset const& preset)
{
    return {{"name", QString::fromStdString(preset.name)}, {"window", preset.window}, {"level", preset.level}};
}

}    // namespace

std::string modalityGroupName(Data::Modality modality)
{
    return std::to_string(static_cast<int>(modality));
}

std::optional<Data::Modality> modalityOfGroupName(std::string const& name)
{
    // `std::stoi` throws `std::invalid_argument` without a leading number and `std::out_of_range`
    // beyond `int`; both derive from `std::logic_error`. A name such as "3abc" reads as 3.
    try
    {
        return static_cast<Data::Modality>(std::stoi(name));
    }
    catch (std::logic_error const&)
    {
        return std::nullopt;
    }
}

bool WindowingPresetStore::configure(Properties const& properties)
{
    clear();
    Properties const* group = properties.subProperties(groupKey);
    if (!group)
        return false;
    for (Properties const* modalityGroup : group->subProperties())
    {
        std::optional<Data::Modality> const modality = modalityOfGroupName(modalityGroup->name());
        if (!modality)
            continue;
        Presets& list = presets(*modality);
        for (Properties const* entry : modalityGroup->subProperties())
        {
            // Presets from the configuration are not new, so `mergedMetaData` never sends them.
            WindowingPreset preset{false, entry->name(), 0.0, 0.0};
            entry->param("window", preset.window);
            entry->param("level", preset.level);
            list.push_back(std::move(preset));
        }
    }
    return true;
}

void WindowingPresetStore::configuration(Properties& properties) const
{
    // The flag `isNew` is not written: after `configure`, pending and stored presets look alike.
    Properties* group = properties.subProperties(groupKey, true);
    for (auto const& [modality, list] : m_presets)
    {
        if (list.empty())
            continue;
        Properties* modalityGroup = group->addSubProperties(modalityGroupName(modality));
        for (WindowingPreset const& preset : list)
        {
            Properties* entry = modalityGroup->addSubProperties(preset.name);
            entry->setParam("window", preset.window);
            entry->setParam("level", preset.level);
        }
    }
}

void WindowingPresetStore::loadFromMetaData(QJsonObject const& metaData)
{
    // The order matters: pending presets the server already holds must lose their flag before
    // `dropStored`, or they would be kept and stand beside the server's copy. With A and B pending
    // and A held by the server after an uncertain write, A comes back from the metadata and B is
    // appended as new.
    takeHeldAsStored(metaData);
    dropStored();
    std::unordered_map<Data::Modality, Presets> const pending = std::move(m_presets);
    // A moved-from map has no specified content, so it is emptied explicitly before it is filled
    // again.
    m_presets.clear();
    QJsonObject const byModality = serverPresets(metaData);
    for (auto member = byModality.begin(); member != byModality.end(); ++member)
    {
        if (!member.value().isArray())
            continue;
        Presets& list = presets(Data::stringToModality(member.key().toStdString()));
        for (QJsonValue const element : member.value().toArray())
        {
            QJsonObject const preset = element.toObject();
            list.push_back({false, preset.value("name").toString().toStdString(), preset.value("window").toDouble(0.0),
                            preset.value("level").toDouble(0.0)});
        }
    }
    // The copies keep `isNew`, so these presets are still pending for the next write.
    for (auto const& [modality, list] : pending)
        for (WindowingPreset const& preset : list)
            append(modality, preset);
}

std::optional<QJsonObject> WindowingPresetStore::mergedMetaData(QJsonObject metaData) const
{
    // Qt's JSON objects are values: these are copies, and changes reach `metaData` only through
    // the inserts at the end, from the inside out.
    QJsonObject uiSettings = metaData.value("ui_settings").toObject();
    QJsonObject byModality = uiSettings.value("windowing_presets").toObject();
    bool appended = false;
    for (auto const& [modality, list] : m_presets)
    {
        QString const key = serverKey(modality);
        // Anything that is not an array reads as an empty one, so a modality's first preset starts
        // a new list.
        QJsonArray server = byModality.value(key).toArray();
        bool appendedHere = false;
        for (WindowingPreset const& preset : list)
            if (preset.isNew)
            {
                server.append(serverPreset(preset));
                appendedHere = true;
            }
        // Lists without a new preset are not written back, which leaves the server's entry as it
        // was.
        if (appendedHere)
            byModality.insert(key, server);
        appended = appended || appendedHere;
    }
    if (!appended)
        return std::nullopt;
    uiSettings.insert("windowing_presets", byModality);
    metaData.insert("ui_settings", uiSettings);
    return metaData;
}

bool WindowingPresetStore::hasPending() const
{
    return std::any_of(m_presets.begin(), m_presets.end(), [](auto const& entry) {
        return std::any_of(entry.second.begin(), entry.second.end(), [](WindowingPreset const& preset) { return preset.isNew; });
    });
}

void WindowingPresetStore::markStored()
{
    for (auto& [modality, list] : m_presets)
        for (WindowingPreset& preset : list)
            preset.isNew = false;
    // The outcome of the write is known now, so the next load need not compare.
    m_maybeStored = false;
}

void WindowingPresetStore::takeHeldAsStored(QJsonObject const& metaData)
{
    // Without an uncertain write, an equal preset on the server is no sign that the pending one
    // was stored, so it stays pending.
    if (!m_maybeStored)
        return;
    m_maybeStored = false;
    QJsonObject const byModality = serverPresets(metaData);
    for (auto& [modality, list] : m_presets)
    {
        // Each preset the server holds stands for one pending preset: two alike that were both added are both sent.
        QJsonArray held = byModality.value(serverKey(modality)).toArray();
        for (WindowingPreset& preset : list)
        {
            if (!preset.isNew)
                continue;
            // Name, window and level must all agree: a pending window of 400 and level of 40 does
            // not match a held 400 and 41.
            auto const found = std::find(held.begin(), held.end(), QJsonValue(serverPreset(preset)));
            if (found == held.end())
                continue;
            held.erase(found);
            preset.isNew = false;
        }
    }
}

void WindowingPresetStore::dropStored()
{
    for (auto entry = m_presets.begin(); entry != m_presets.end();)
    {
        Presets& list = entry->second;
        list.erase(std::remove_if(list.begin(), list.end(), [](WindowingPreset const& preset) { return !preset.isNew; }), list.end());
        // `erase` returns the next entry; advancing an iterator to an erased one would be invalid.
        // Modalities left without presets disappear from the map.
        entry = list.empty() ? m_presets.erase(entry) : std::next(entry);
    }
}

}    // namespace Ombrelix
