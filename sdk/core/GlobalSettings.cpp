#include "sdk/core/GlobalSettings.h"

#include "sdk/core/Configurable.h"
#include "sdk/core/Log.h"
#include "sdk/core/PropertiesIO.h"
#include "sdk/core/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <mutex>
#include <optional>

#include <unistd.h>

namespace Ombrelix::GlobalSettings {

namespace {

struct State
{
    std::mutex mutex;
    std::string path;
    /// Set when the file could not be read: storing would replace the user's settings with defaults.
    bool storesRefused = false;
    Properties tree;
};

State& state()
{
    static State instance;
    return instance;
}

/// Organisation and application names become folder and file names: keep them to one path component.
QString fileNameComponent(std::string const& name)
{
    QString component = QString::fromStdString(name);
    component.replace('/', '_').replace('\\', '_');
    if (component.isEmpty() || component == "." || component == "..")
        component = "_";
    return component;
}

/// Writes the tree; the caller holds the lock.
bool writeTree(State const& s)
{
    if (s.path.empty() || s.storesRefused)
        return false;
    QDir().mkpath(QFileInfo(QString::fromStdString(s.path)).absolutePath());
    auto const written = PropertiesIO::writeFile(s.tree, s.path);
    if (!written)
        Log::error("GlobalSettings", "Could not store the settings: {}", written.error());
    return bool(written);
}

/// Moves an unparsable settings file aside under a name no earlier copy holds; returns that name or nothing.
std::optional<std::string> moveAside(std::string const& path)
{
    for (int attempt = 1; attempt < 1000; ++attempt)
    {
        std::string aside = path + ".unreadable" + (attempt > 1 ? "-" + std::to_string(attempt) : std::string());
        // A hard link never replaces an existing name, so no earlier copy is lost.
        if (::link(path.c_str(), aside.c_str()) == 0)
        {
            ::unlink(path.c_str());
            return aside;
        }
        if (errno != EEXIST)
            return std::nullopt;
    }
    return std::nullopt;
}

}    // namespace

Utils::Expected<void> init(std::string const& organisation, std::string const& application)
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/" + fileNameComponent(organisation);
    std::string path = (folder + "/" + fileNameComponent(application) + ".xml").toStdString();

    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.path = path;
    s.storesRefused = false;
    s.tree = Properties();
    if (!QFile::exists(QString::fromStdString(path)))
        return {};
    auto text = Filesystem::readRegularFile(path);
    if (!text)
    {
        // Perhaps a passing fault: the file stays where it is, and this session does not overwrite it.
        s.storesRefused = true;
        return Utils::makeUnexpected("The settings could not be read: " + text.error() + "; changes are not stored until the next start");
    }
    auto tree = PropertiesIO::readXML(*text);
    if (tree)
    {
        s.tree = std::move(**tree);
        return {};
    }
    // Keep the unparsable file for the user instead of overwriting it with the next store.
    std::optional<std::string> aside = moveAside(path);
    return Utils::makeUnexpected("The settings could not be read: '" + path + "': " + tree.error() +
                                 (aside ? "; the file was moved to '" + *aside + "'" : std::string()));
}

std::string filePath()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.path;
}

void load(std::string const& name, Configurable& record)
{
    std::optional<Properties> group;
    {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (Properties const* stored = s.tree.subProperties(name))
            group = *stored;
    }
    // Outside the lock: the record's change signals may call back into the settings.
    if (group)
        record.configure(&*group);
}

bool store(std::string const& name, Configurable const& record)
{
    Properties group(name);
    record.configuration(&group);
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.path.empty())
        return false;
    *s.tree.subProperties(name, true) = std::move(group);
    return writeTree(s);
}

bool storeParams(std::string const& name, Properties const& changed, Properties const& unchanged)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.path.empty())
        return false;
    Properties* group = s.tree.subProperties(name, true);
    bool modified = false;
    for (Properties::Param const& param : changed.params())
    {
        Properties::Param const* stored = group->findParam(param.name);
        if (stored && *stored == param)
            continue;
        modified |= bool(group->setParamEntry(param));
    }
    for (Properties::Param const& param : unchanged.params())
    {
        Properties::Param const* stored = group->findParam(param.name);
        if (stored && PropertiesDetail::validate(param.kind, stored->value))
            continue;
        modified |= bool(group->setParamEntry(param));
    }
    return modified ? writeTree(s) : true;
}

bool storeChanges(std::string const& name, Configurable const& record, Properties const& loaded)
{
    Properties current;
    record.configuration(&current);
    Properties changed;
    Properties unchanged;
    for (Properties::Param const& param : current.params())
    {
        Properties::Param const* before = loaded.findParam(param.name);
        bool const same = before && before->kind == param.kind && before->value == param.value;
        (same ? unchanged : changed).setParamEntry(param);
    }
    return storeParams(name, changed, unchanged);
}

namespace Detail {

std::optional<Properties::Param> loadParam(std::string const& key)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Properties::Param const* param = s.tree.findParam(key);
    return param ? std::optional<Properties::Param>(*param) : std::nullopt;
}

bool storeParam(Properties::Param param)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.path.empty() || !s.tree.setParamEntry(std::move(param)))
        return false;
    return writeTree(s);
}

}    // namespace Detail

}    // namespace Ombrelix::GlobalSettings
