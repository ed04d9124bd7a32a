#pragma once

#include "sdk/core/GlobalSettings.h"
#include "sdk/core/Properties.h"

#include <string>

namespace Ombrelix::SettingsMigration {

/// The migration version of a settings group or value ("Ombrelix::DadoruSettings", "WindowStateGeometry", ...);
/// 0 when it was never migrated. Kept in the global settings.
int version(std::string const& name);
/// Records the migration version; false when the settings cannot be written.
bool setVersion(std::string const& name, int version);

/// Moves the values that older versions kept in Qt's default settings store (the application's organisation and
/// name) under the group `qtGroup` (empty: the top level) into the global settings group `name`. `record` names the
/// parameters to look for with their kinds: a Qt value under the same key that reads as that kind is stored and then
/// removed from the Qt store; one that does not is left there and logged. Sets the version of `name` to 1 once the
/// values are stored. True when a value was moved.
bool migrateQt(std::string const& qtGroup, std::string const& name, Properties const& record);

/// Migrates the settings record `T` once: while the version of its group is below 1, its parameters (as a freshly
/// constructed record holds them) are looked up under `qtGroup`. False when it was migrated before.
template <class T>
bool migrateQt(std::string const& qtGroup)
{
    std::string const name = GlobalSettings::settingsName<T>();
    if (version(name) >= 1)
        return false;
    Properties parameters;
    {
        T record;
        record.configuration(&parameters);
    }
    return migrateQt(qtGroup, name, parameters);
}

}    // namespace Ombrelix::SettingsMigration
