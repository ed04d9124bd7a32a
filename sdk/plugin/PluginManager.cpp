/*
 * Turns library paths and ready-made objects into the records of `m_plugins`. `load` and `add`
 * check a candidate while it is still outside the list and pass it to `initialise`, which appends
 * it and then runs `init`, so a rejected candidate never shows up in `plugins()`. `loadPlugins`
 * feeds `load` from folders and turns failures into messages. Opening a library runs its static
 * guards, which enter their ids in a process-wide set that `load` consults afterwards.
 * Dependencies must already be in state `Loaded`, so the order of loading matters.
 */
#include "sdk/plugin/PluginManager.h"

#include "sdk/algorithm/FactoryRegistry.h"

#include "sdk/core/Log.h"
#include "sdk/core/Platform.h"
#include "sdk/core/String.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <mutex>
#include <set>

namespace Ombrelix {

namespace {

constexpr char logCategory[] = "PluginManager";

Utils::Expected<void> checkDescriptor(char const* descriptor)
{
    if (!descriptor)
        return Utils::makeUnexpected("the plug-in has no descriptor");
    std::vector<std::string> const fields = String::split(descriptor, "|");
    if (fields.front() != PluginBase::descriptorMarker)
        return Utils::makeUnexpected("the plug-in descriptor is not recognised");
    std::string const hostVersionField = std::string("hostversion=") + PluginBase::hostVersion;
    // The search starts after the marker and compares whole fields: with host version 4.5.0,
    // "marker|a=b|hostversion=4.5.0" passes, while "hostversion=4.5" or a field with an extra
    // space does not.
    if (std::find(fields.begin() + 1, fields.end(), hostVersionField) == fields.end())
        return Utils::makeUnexpected(fmt::format("the plug-in was not built for host version {}: {}", PluginBase::hostVersion, descriptor));
    return {};
}

}    // namespace

namespace {
std::mutex guardMutex;
// A multiset, because two loaded libraries may name the same id. With "a" entered twice, closing
// one library leaves a count of 1 and "a" stays registered. The set is a function-local static so
// that it exists by the time the first guard uses it, whatever the order of static initialisation.
std::multiset<std::string>& guardIds()
{
    static std::multiset<std::string> ids;
    return ids;
}
}    // namespace

PluginAutoRegistrationGuard::PluginAutoRegistrationGuard(char const* (*id)())
{
    // A null function or a null text is stored as an empty id. `load` rejects empty ids before it
    // asks `isRegistered`.
    char const* text = id ? id() : nullptr;
    m_id = text ? text : "";
    std::lock_guard lock(guardMutex);
    guardIds().insert(m_id);
}

PluginAutoRegistrationGuard::~PluginAutoRegistrationGuard()
{
    std::lock_guard lock(guardMutex);
    auto found = guardIds().find(m_id);
    // Erasing by iterator takes out one entry; erasing by value would also drop those of other
    // guards with the same id.
    if (found != guardIds().end())
        guardIds().erase(found);
}

bool PluginAutoRegistrationGuard::isRegistered(std::string const& id)
{
    std::lock_guard lock(guardMutex);
    return guardIds().count(id) != 0;
}

void ZezorovaRurPlugin::registerFactories(std::unique_ptr<AlgorithmFactory> algorithms, std::unique_ptr<AlgorithmControllerFactory> controllers)
{
    FactoryRegistry::get().registerAlgorithmFactory(std::move(algorithms));
    FactoryRegistry::get().registerAlgorithmControllerFactory(std::move(controllers));
}

PluginManager::~PluginManager()
{
    // Popping from the back gives the reverse order of loading, which the vector's own destructor
    // does not promise. A plug-in thus goes before the ones it depends on, since those had to be
    // loaded earlier.
    while (!m_plugins.empty())
        m_plugins.pop_back();
}

PluginManager& PluginManager::get()
{
    static PluginManager instance;
    return instance;
}

bool PluginManager::loadedFrom(std::string const& path) const
{
    // `equivalent` compares the files themselves, so a symbolic link or another spelling of the
    // path matches too. With the error code it does not throw: a file that cannot be examined
    // counts as no match. Plug-ins from `add` have an empty path and are passed over.
    std::error_code error;
    return std::any_of(m_plugins.begin(), m_plugins.end(),
                       [&](Record const& r) { return !r.path.empty() && std::filesystem::equivalent(r.path, path, error); });
}

bool PluginManager::isLoaded(std::string const& id) const
{
    return std::any_of(m_plugins.begin(), m_plugins.end(), [&](Record const& r) { return r.id == id && r.state == State::Loaded; });
}

Utils::Expected<PluginBase*> PluginManager::load(std::string const& path)
{
    // Declared outside the `try` so that the library is still open while the handler reads
    // `e.what()`; the exception may come from the plug-in's own code. On an early return the
    // record destroys the plug-in object first and then closes the library.
    Record record;
    record.path = path;
    try
    {
        // Opening the library runs its static constructors, among them the registration guard that
        // the `isRegistered` check below relies on.
        record.library = std::make_unique<Platform::DynamicLib>(path, Platform::DynamicLib::Local, Platform::DynamicLib::Now);
        // The export is a variable of type `char const*`, so the symbol's address is a pointer to
        // that pointer. The descriptor is checked before an exported function is called, so a
        // library for another host version is refused first.
        auto const* descriptor = static_cast<char const* const*>(record.library->loadSymbol("ombrelixPluginDescriptor"));
        if (Utils::Expected<void> valid = checkDescriptor(*descriptor); !valid)
            return Utils::makeUnexpected(fmt::format("Cannot load plug-in {}: {}", path, valid.error()));
        auto* pluginId = record.library->loadSymbol<char const*()>("ombrelixPluginId");
        auto* createPlugin = record.library->loadSymbol<PluginBase*()>("ombrelixCreatePlugin");
        char const* id = pluginId();
        record.id = id ? id : "";
        if (record.id.empty())
            return Utils::makeUnexpected(fmt::format("Cannot load plug-in {}: it has no id", path));
        // `hasId` looks at records in any state: a plug-in whose `init` failed still occupies its
        // id until it is removed.
        if (hasId(record.id))
            return Utils::makeUnexpected(fmt::format("Cannot load plug-in {}: a plug-in with the id {} is already loaded", path, record.id));
        if (!PluginAutoRegistrationGuard::isRegistered(record.id))
            return Utils::makeUnexpected(fmt::format("Cannot load plug-in {}: its registration guard does not name its id {}", path, record.id));
        record.plugin.reset(createPlugin());
        if (!record.plugin)
            return Utils::makeUnexpected(fmt::format("Cannot load plug-in {}: it created no plug-in object", path));
        // This has to wait until the object exists, because the dependencies come from one of its
        // virtual methods.
        if (std::optional<std::string> const dependency = missingDependency(*record.plugin))
            return Utils::makeUnexpected(fmt::format("Cannot load plug-in {}: it needs {}, which is not loaded", record.id, *dependency));
    }
    catch (std::exception const& e)
    {
        return Utils::makeUnexpected(fmt::format("Cannot load plug-in {}: {}", path, e.what()));
    }
    return initialise(std::move(record));
}

std::vector<std::string> PluginManager::defaultPluginSearchDirectories()
{
    std::vector<std::string> directories;
    // Empty pieces are dropped, so "/a::/b" yields "/a" and "/b".
    for (std::string const& directory : String::split(Platform::getEnvironmentVariable("OMBRELIX_PLUGIN_PATH"), ":"))
        if (!directory.empty())
            directories.push_back(directory);
    if (std::string const platform = Platform::libraryPath("OmbrelixSdkPlugin"); !platform.empty())
        directories.push_back((std::filesystem::path(platform).parent_path() / "plugins").string());
    return directories;
}

std::vector<std::string> PluginManager::loadPlugins(std::vector<std::string> const& directories,
                                                    std::function<bool(std::string const& path)> const& filter, bool skipLoaded)
{
    std::vector<std::string> errors;
    for (std::string const& directory : directories)
    {
        // With an error code, opening a missing folder yields an empty range instead of an
        // exception.
        std::error_code error;
        std::vector<std::filesystem::path> libraries;
        for (std::filesystem::directory_entry const& entry : std::filesystem::directory_iterator(directory, error))
            if (entry.path().extension() == ".so" && entry.is_regular_file(error))
                libraries.push_back(entry.path());
        // Directory iteration has no defined order, so sorting makes the load order repeatable. It
        // also decides whether dependencies are met: within a folder, a library must sort before
        // those that need it.
        std::sort(libraries.begin(), libraries.end());
        for (std::filesystem::path const& library : libraries)
        {
            std::string const path = library.string();
            if (filter && !filter(path))
                continue;
            if (skipLoaded && loadedFrom(path))
                continue;
            Utils::Expected<PluginBase*> const loaded = load(path);
            std::string failure;
            if (!loaded)
                failure = loaded.error();
            else if (m_plugins.back().state == State::InitFailed)
                failure = fmt::format("Cannot load plug-in {}: its initialisation failed with status {}", path, m_plugins.back().initStatus);
            if (failure.empty())
            {
                Log::info(logCategory, "Loaded plug-in {}", path);
                continue;
            }
            Log::warn(logCategory, "{}", failure);
            errors.push_back(failure);
        }
    }
    return errors;
}

Utils::Expected<PluginBase*> PluginManager::add(std::string id, std::unique_ptr<PluginBase> plugin)
{
    if (!plugin || id.empty())
        return Utils::makeUnexpected(std::string("Cannot add a plug-in without an object or an id"));
    if (hasId(id))
        return Utils::makeUnexpected(fmt::format("Cannot add plug-in {}: a plug-in with that id is already loaded", id));
    try
    {
        if (std::optional<std::string> const dependency = missingDependency(*plugin))
            return Utils::makeUnexpected(fmt::format("Cannot add plug-in {}: it needs {}, which is not loaded", id, *dependency));
    }
    catch (std::exception const& e)
    {
        return Utils::makeUnexpected(fmt::format("Cannot add plug-in {}: {}", id, e.what()));
    }
    // `library` and `path` stay empty, which marks the plug-in as coming from no file.
    Record record;
    record.id = std::move(id);
    record.plugin = std::move(plugin);
    return initialise(std::move(record));
}

bool PluginManager::remove(std::string const& id)
{
    // Ids are unique in the list because `load` and `add` check `hasId` first, so the first match
    // is the only one. The state does not matter: removing a plug-in whose `init` failed frees its
    // id for another attempt.
    auto found = std::find_if(m_plugins.begin(), m_plugins.end(), [&](Record const& r) { return r.id == id; });
    if (found == m_plugins.end())
        return false;
    m_plugins.erase(found);
    return true;
}

bool PluginManager::hasId(std::string const& id) const
{
    return std::any_of(m_plugins.begin(), m_plugins.end(), [&](Record const& r) { return r.id == id; });
}

std::optional<std::string> PluginManager::missingDependency(PluginBase const& plugin) const
{
    // Reports the first unmet dependency in the plug-in's own order. A plug-in that is present but
    // failed its `init` counts as missing.
    for (std::string const& dependency : plugin.dependencies())
        if (!isLoaded(dependency))
            return dependency;
    return std::nullopt;
}

PluginBase* PluginManager::initialise(Record record)
{
    // Appended before `init` runs, so during `init` the list already shows the plug-in in state
    // `Created`.
    m_plugins.push_back(std::move(record));
    Record& added = m_plugins.back();
    try
    {
        added.initStatus = added.plugin->init();
    }
    catch (std::exception const& e)
    {
        Log::error(logCategory, "Initialisation of plug-in {} failed: {}", added.id, e.what());
    }
    // When `init` throws, `initStatus` keeps its initial -1, so the plug-in ends in `InitFailed`
    // like one that returned a non-zero status.
    added.state = added.initStatus == 0 ? State::Loaded : State::InitFailed;
    Log::debug(logCategory, "Plug-in {} from {}: init status {}", added.id, added.path, added.initStatus);
    // The manager keeps ownership. The pointer survives growth of the vector, since moving a
    // record does not move the plug-in object.
    return added.plugin.get();
}

}    // namespace Ombrelix
