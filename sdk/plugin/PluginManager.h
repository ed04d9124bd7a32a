#pragma once

#include "sdk/core/DynamicLib.h"
#include "sdk/core/Expected.h"
#include "sdk/plugin/Plugin.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Ombrelix {

/// Loads plug-in libraries, creates their plug-in objects and initialises them.
///
/// Used on the thread that starts the application. Plug-ins are destroyed in reverse order of loading, each before
/// its library is closed.
class PluginManager
{
public:
    enum class State : int
    {
        /// The plug-in object exists but `init` has not finished.
        Created = 2,
        /// `init` returned 0.
        Loaded = 3,
        /// `init` returned another status or threw.
        InitFailed = 4,
    };

    struct Record
    {
        std::string id;
        std::string path;
        State state = State::Created;
        int initStatus = -1;
        std::unique_ptr<Platform::DynamicLib> library;
        std::unique_ptr<PluginBase> plugin;    // declared after the library, so destroyed before it
    };

    PluginManager() = default;
    ~PluginManager();
    PluginManager(PluginManager const&) = delete;
    PluginManager& operator=(PluginManager const&) = delete;

    /// The process's plug-in manager.
    static PluginManager& get();

    /// Loads the plug-in library at `path`, checks its descriptor, creates the plug-in and runs its `init`. A
    /// plug-in whose `init` fails is kept (in state `InitFailed`) and returned. Errors: the library or one of its
    /// exports is missing, the descriptor is not one of this host version, the id is taken, or a dependency is not
    /// loaded.
    Utils::Expected<PluginBase*> load(std::string const& path);
    /// The folders searched for plug-ins at start-up, in order: those of the environment variable
    /// OMBRELIX_PLUGIN_PATH (separated by ':'), then the folder "plugins" beside the platform libraries.
    static std::vector<std::string> defaultPluginSearchDirectories();
    /// Loads every plug-in library ("*.so") of the folders, folder by folder and by file name, that `filter` accepts
    /// (every one when it is empty). With `skipLoaded`, a library this manager already loaded from the same path is
    /// left alone. A library that cannot be loaded or whose `init` fails is skipped: one message per such library,
    /// also logged as a warning. Folders that do not exist are passed over.
    std::vector<std::string> loadPlugins(std::vector<std::string> const& directories, std::function<bool(std::string const& path)> const& filter,
                                         bool skipLoaded);
    /// Takes a plug-in object of this process (one that comes from no library) under `id`, checks it like a loaded
    /// one and runs its `init`. Errors: the id is empty or taken, or a dependency is not loaded.
    Utils::Expected<PluginBase*> add(std::string id, std::unique_ptr<PluginBase> plugin);
    /// Destroys the plug-in of that id (and closes its library); false when there is none.
    bool remove(std::string const& id);

    std::vector<Record> const& plugins() const { return m_plugins; }

    /// The first plug-in in state `Loaded` that is a `T`; null when there is none.
    template <class T>
    T* loadedPlugin() const
    {
        for (Record const& record : m_plugins)
            if (record.state == State::Loaded)
                if (auto* plugin = dynamic_cast<T*>(record.plugin.get()))
                    return plugin;
        return nullptr;
    }

private:
    bool isLoaded(std::string const& id) const;
    bool loadedFrom(std::string const& path) const;
    bool hasId(std::string const& id) const;
    std::optional<std::string> missingDependency(PluginBase const& plugin) const;
    PluginBase* initialise(Record record);

    std::vector<Record> m_plugins;
};

}    // namespace Ombrelix
