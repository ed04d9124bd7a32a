#pragma once

#include "sdk/core/SealedRepository.h"

namespace Ombrelix {

/// The Python plug-in's own files, kept in the library compressed and enciphered: the finder script
/// "Tools/find_libpython.py". Not entered in the platform's resource registry; the plug-in builds one for each query.
class Repository_PythonPluginResources final : public Resource::SealedRepository
{
public:
    Repository_PythonPluginResources();
};

}    // namespace Ombrelix
