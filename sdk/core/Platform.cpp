/*
 * Wraps platform calls that read an environment variable, look up a loaded shared library and
 * demangle a type name, turning null results and failures into the given default or an empty
 * string.
 */
#include "sdk/core/Platform.h"

#include <cxxabi.h>
#include <link.h>

#include <cstdlib>
#include <memory>

namespace Ombrelix::Platform {

std::string getEnvironmentVariable(std::string const& name, std::string const& defaultValue)
{
    char const* value = std::getenv(name.c_str());
    return value ? std::string(value) : defaultValue;
}

std::string libraryPath(std::string const& name)
{
    // Only a lambda without captures converts to the C callback, so the name sought and the result
    // travel through its data pointer.
    struct Search
    {
        std::string fileName;
        std::string found;
    } search{"lib" + name + ".so", {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            std::string const path = info->dlpi_name ? info->dlpi_name : "";
            std::size_t const slash = path.rfind('/');
            std::string const file = slash == std::string::npos ? path : path.substr(slash + 1);
            // Versioned names ("libX.so.1") count as well.
            if (file == s->fileName || file.rfind(s->fileName + ".", 0) == 0)
            {
                s->found = path;
                // A nonzero result ends the walk, so the first match wins.
                return 1;
            }
            return 0;
        },
        &search);
    return search.found;
}

std::string demangleTypeName(std::type_info const& type)
{
    int status = 0;
    // __cxa_demangle allocates with malloc, hence std::free.
    std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    return status == 0 && name ? std::string(name.get()) : std::string();
}

}    // namespace Ombrelix::Platform
