#pragma once

#include "sdk/core/Expected.h"
#include "sdk/core/Platform.h"
#include "sdk/core/Properties.h"

#include <optional>
#include <string>
#include <typeinfo>

namespace Ombrelix {

class Configurable;

/// The per-user settings of the application: one property tree, kept in memory and written to
/// <config folder>/<organisation>/<application>.xml on every store.
///
/// Settings records are stored as groups named by their type (`settingsName`); single values are parameters of the
/// tree's root. Loads and stores may come from any thread. Before `init`, loads find nothing and stores fail.
namespace GlobalSettings {

/// Reads the settings file of the organisation and application (again, when called a second time). A file that
/// cannot be read is moved aside to "<file>.unreadable" and the settings start empty; the error says so.
Utils::Expected<void> init(std::string const& organisation, std::string const& application);

/// The settings file; empty before `init`.
std::string filePath();

/// The group name of a settings record type: its demangled name ("Ombrelix::DadoruSettings"), or the compiler's
/// type name when it cannot be demangled.
template <class T>
std::string settingsName()
{
    std::string name = Platform::demangleTypeName(typeid(T));
    return name.empty() ? std::string(typeid(T).name()) : name;
}

/// Hands the stored group `name` to the record's `configure`; does nothing when no such group is stored.
void load(std::string const& name, Configurable& record);
/// Replaces the group `name` with the record's `configuration` and writes the file; false when it cannot be written.
bool store(std::string const& name, Configurable const& record);

/// Writes into the group `name` (created when missing) every parameter of `changed`, and those parameters of
/// `unchanged` that the group lacks or holds in a form their kind cannot read; every other stored parameter stays as
/// it is. Writes the file only when the group changed; false when it cannot be written.
bool storeParams(std::string const& name, Properties const& changed, Properties const& unchanged = Properties());

/// Stores what a record changed since it was loaded: `loaded` is the record's `configuration` taken right after its
/// `load`. Parameters whose value is as loaded are written only where the group lacks them, so records of the same
/// group alive at once (on one thread or several) keep each other's changes.
bool storeChanges(std::string const& name, Configurable const& record, Properties const& loaded);

namespace Detail {
std::optional<Properties::Param> loadParam(std::string const& key);
bool storeParam(Properties::Param param);
}    // namespace Detail

/// A single value; nothing when it is not stored or cannot be read as a `T`.
template <class T>
std::optional<T> loadValue(std::string const& key)
{
    std::optional<Properties::Param> param = Detail::loadParam(key);
    if (!param)
        return std::nullopt;
    auto value = PropertiesDetail::ValueCodec<T>::parse(param->value);
    return value ? std::optional<T>(std::move(*value)) : std::nullopt;
}

/// Stores a single value and writes the file; false when it cannot be written.
template <class T>
bool storeValue(std::string const& key, T const& value)
{
    using Codec = PropertiesDetail::ValueCodec<T>;
    return Detail::storeParam(Properties::Param(key, Codec::kind, Codec::format(value)));
}

}    // namespace GlobalSettings

}    // namespace Ombrelix
