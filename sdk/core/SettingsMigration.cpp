#include "sdk/core/SettingsMigration.h"

#include "sdk/core/Log.h"

#include <QSettings>
#include <QStringList>

namespace Ombrelix::SettingsMigration {

namespace {

std::string versionKey(std::string const& name)
{
    return "settingsMigrationVersion." + name;
}

/// The text form of an old Qt value for a parameter of `kind`; Qt writes lists as string lists and booleans as
/// "true"/"false", older writers also used numbers and comma-separated lists.
std::string textOf(QVariant const& value, PropertiesDetail::ParamKind kind)
{
    using PropertiesDetail::ParamKind;
    QString text = value.type() == QVariant::StringList || value.type() == QVariant::List ? value.toStringList().join(' ')
                                                                                            : value.toString();
    if (kind == ParamKind::Bool && (text == "0" || text == "1"))
        text = text == "1" ? "true" : "false";
    if (PropertiesDetail::isListKind(kind) && kind != ParamKind::StringList)
        text.replace(',', ' ');
    return text.simplified().toStdString();
}

}    // namespace

int version(std::string const& name)
{
    return GlobalSettings::loadValue<int>(versionKey(name)).value_or(0);
}

bool setVersion(std::string const& name, int version)
{
    return GlobalSettings::storeValue(versionKey(name), version);
}

bool migrateQt(std::string const& qtGroup, std::string const& name, Properties const& record)
{
    QSettings qt;
    if (!qtGroup.empty())
        qt.beginGroup(QString::fromStdString(qtGroup));

    Properties moved;
    QStringList movedKeys;
    for (Properties::Param const& param : record.params())
    {
        QString const key = QString::fromStdString(param.name);
        if (!qt.contains(key))
            continue;
        Properties::Param value = param;
        value.value = textOf(qt.value(key), param.kind);
        if (auto valid = PropertiesDetail::validate(param.kind, value.value); !valid)
        {
            Log::warn("SettingsMigration", "Old setting {} of {} is not migrated: {}", param.name, name, valid.error());
            continue;
        }
        moved.setParamEntry(std::move(value));
        movedKeys.push_back(key);
    }

    // The old values go only once the new store holds them, so a failed write loses nothing.
    if (!GlobalSettings::storeParams(name, moved) || !setVersion(name, 1))
    {
        Log::error("SettingsMigration", "Could not store the migrated settings of {}", name);
        return false;
    }
    for (QString const& key : movedKeys)
        qt.remove(key);
    qt.sync();
    if (!movedKeys.empty())
        Log::info("SettingsMigration", "Migrated {} old settings of {}", movedKeys.size(), name);
    return !movedKeys.empty();
}

}    // namespace Ombrelix::SettingsMigration
