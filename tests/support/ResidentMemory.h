#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace Ombrelix::TestSupport {

/// How many pages of the block the process has mapped, by reading or by writing. Memory that was never touched has
/// none: this tells whether anything looked at a block of fresh zeros, also where the kernel would answer reads with
/// its shared zero page and the resident set would not show them.
inline std::size_t touchedPages(void const* block, std::size_t bytes)
{
    auto const page = std::size_t(sysconf(_SC_PAGESIZE));
    auto const begin = reinterpret_cast<std::uintptr_t>(block) / page * page;
    auto const end = reinterpret_cast<std::uintptr_t>(block) + bytes;
    std::vector<unsigned char> resident((end - begin + page - 1) / page);
    if (mincore(reinterpret_cast<void*>(begin), end - begin, resident.data()) != 0)
        return resident.size();
    std::size_t touched = 0;
    for (unsigned char flags : resident)
        touched += flags & 1;
    return touched;
}

/// The process's resident set in bytes, from /proc/self/statm.
inline std::size_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t total = 0;
    std::size_t resident = 0;
    statm >> total >> resident;
    return resident * std::size_t(sysconf(_SC_PAGESIZE));
}

/// Starts the peak resident set ("VmHWM") afresh from the present one; false where the kernel does not let it.
inline bool resetResidentPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return bool(clear.flush());
}

}    // namespace Ombrelix::TestSupport
