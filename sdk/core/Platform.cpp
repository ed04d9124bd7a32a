#include "sdk/core/Platform.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace Ombrelix::Platform {

std::string getEnvironmentVariable(std::string const& name, std::string const& defaultValue)
{
    char const* value = std::getenv(name.c_str());
    return value ? std::string(value) : defaultValue;
}

std::string demangleTypeName(std::type_info const& type)
{
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    return status == 0 && name ? std::string(name.get()) : std::string();
}

}    // namespace Ombrelix::Platform
