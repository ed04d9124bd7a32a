#pragma once

#include <string>
#include <typeinfo>

namespace Ombrelix::Platform {

/// The value of an environment variable, or `defaultValue` when it is not set.
std::string getEnvironmentVariable(std::string const& name, std::string const& defaultValue = {});

/// The file of a loaded shared library, found by its name without prefix and extension ("OmbrelixPython" finds
/// ".../libOmbrelixPython.so"); empty when no such library is loaded.
std::string libraryPath(std::string const& name);

/// The readable (demangled) name of a type, for example "Ombrelix::DadoruSettings"; empty when it cannot be demangled.
std::string demangleTypeName(std::type_info const& type);

}    // namespace Ombrelix::Platform
