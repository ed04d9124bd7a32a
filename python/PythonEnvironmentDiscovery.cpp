#include "python/PythonSettings.h"

#include "sdk/core/Log.h"
#include "sdk/core/String.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>

namespace Ombrelix {

namespace {

/// The file the loader loaded for a handle, from the handle's link-map entry; empty when the loader cannot tell.
std::string loadedPath(void* handle)
{
    link_map* entry = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &entry) != 0 || !entry || !entry->l_name)
        return {};
    return entry->l_name;
}

}    // namespace

void PythonSettings::autoDetectPythonEnvironments()
{
    std::vector<std::string> versions = String::split("3.10,3.11,3.12,3.13,3.14", ",");
    Container::naturalSort(versions);
    std::reverse(versions.begin(), versions.end());

    std::vector<std::string> found;
    for (std::string const& version : versions)
        for (char const* middle : {"m", ""})
            for (char const* suffix : {"", ".1"})
            {
                std::string const name = "libpython" + version + middle + ".so" + suffix;
                void* handle = dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL);
                if (!handle)
                    continue;
                std::string const path = loadedPath(handle);
                if (path.empty())
                    Log::debug("Python", "Could not detect full path to {}", name);
                found.push_back(path.empty() ? name : path);
                dlclose(handle);
            }

    // Only listed: a library found on this machine is no choice of the user, and storing it as the active
    // environment would keep it over the environment that the application's own package lives in.
    setEnvironmentsList(found);
}

}    // namespace Ombrelix
