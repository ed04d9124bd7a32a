/*
 * Binds the sealed finder script to the path under which the plug-in's finderScript() queries it.
 */
#include "python/PythonPluginResources.h"

namespace Ombrelix {

namespace SealedResources {
Resource::SealedResource FinderScript();
}

Repository_PythonPluginResources::Repository_PythonPluginResources()
    : SealedRepository("PythonPluginResources", "Tools/find_libpython.py", SealedResources::FinderScript(), true)
{
}

}    // namespace Ombrelix
