#include "annotation/WindowingPresets.h"

#include "sdk/core/Properties.h"

#include <QJsonArray>

#include <stdexcept>

namespace Ombrelix {

namespace {

constexpr char const* groupKey = "windowingPresets";

}    // namespace

std::string modalityGroupName(Data::Modality modality)
{
    return std::to_string(static_cast<int>(modality));
}

std::optional<Data::Modality> modalityOfGroupName(std::string const& name)
{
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
    clear();
    QJsonObject const byModality = metaData.value("ui_settings").toObject().value("windowing_presets").toObject();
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
}

std::optional<QJsonObject> WindowingPresetStore::mergedMetaData(QJsonObject metaData) const
{
    QJsonObject uiSettings = metaData.value("ui_settings").toObject();
    QJsonObject byModality = uiSettings.value("windowing_presets").toObject();
    bool appended = false;
    for (auto const& [modality, list] : m_presets)
    {
        QString const key = QString::fromStdString(Data::modalityString(modality));
        QJsonArray server = byModality.value(key).toArray();
        bool appendedHere = false;
        for (WindowingPreset const& preset : list)
            if (preset.isNew)
            {
                server.append(QJsonObject{{"name", QString::fromStdString(preset.name)}, {"window", preset.window}, {"level", preset.level}});
                appendedHere = true;
            }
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

}    // namespace Ombrelix
