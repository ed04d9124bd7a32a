/*
 * Detects installed Python libraries by asking the dynamic loader for a fixed set of names, newest
 * version first. loadableLibraryPath() tries one name, and autoDetectPythonEnvironments() collects
 * the hits into the settings' environment list.
 */
#include "python/LibraryFinder.h"
#include "python/PythonSettings.h"

#include "sdk/core/Log.h"
#include "sdk/core/String.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>

namespace Ombrelix {

std::optional<std::string> loadableLibraryPath(std::string const& name)
{
    void* handle = dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle)
        return std::nullopt;
    // The loader knows the file it took for the name: the link map of the handle holds its path.
    std::string path;
    link_map* map = nullptr;
    // The path text belongs to the loader's record of the library, so it is copied before
    // dlclose() may free it.
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name)
        path = map->l_name;
    dlclose(handle);
    return path;
}

void PythonSettings::autoDetectPythonEnvironments()
{
    std::vector<std::string> versions = String::split("3.10,3.11,3.12,3.13,3.14", ",");
    Container::naturalSort(versions);
    std::reverse(versions.begin(), versions.end());

    std::vector<std::string> found;
    // Four names per version, for 3.14: libpython3.14m.so, libpython3.14m.so.1, libpython3.14.so,
    // libpython3.14.so.1. Names that load are each added, so one library can appear more than
    // once.
    for (std::string const& version : versions)
        for (char const* middle : {"m", ""})
            for (char const* final : {"", ".1"})
            {
                std::string const name = "libpython" + version + middle + ".so" + final;
                std::optional<std::string> const path = loadableLibraryPath(name);
                if (!path)
                    continue;
                if (!path->empty())
                    found.push_back(*path);
                else
                {
                    Log::debug("Python", "Could not detect full path to {}", name);
                    found.push_back(name);
                }
            }

    setEnvironmentsList(found);
    // An environment already chosen is kept; otherwise the first hit, from the newest version
    // found, becomes active.
    if (activeEnvironment.value().empty() && !found.empty())
        activeEnvironment = found.front();
}

}    // namespace Ombrelix
