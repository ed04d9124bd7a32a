/*
 * Reads one line of the process status file and converts its kB figure to bytes.
 */
#include "sdk/core/ProcessStatus.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace Ombrelix::Platform {

std::uint64_t processStatusBytes(std::string_view field)
{
    // The colon makes the whole field name match, not just its beginning.
    std::string const prefix = std::string(field) + ":";
    std::ifstream status("/proc/self/status");
    // "VmRSS:  2 kB" gives 2048: strtoull skips the blanks and stops at the unit.
    for (std::string line; std::getline(status, line);)
        if (line.rfind(prefix, 0) == 0)
            return std::uint64_t(std::strtoull(line.c_str() + prefix.size(), nullptr, 10)) * 1024;
    return 0;
}

}    // namespace Ombrelix::Platform
