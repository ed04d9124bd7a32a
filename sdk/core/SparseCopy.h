#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace Ombrelix {

/// Copies `size` bytes into memory that holds zeros already (fresh pages, `RawBuffer::zeros`), leaving out the pages
/// of the source that hold only zeros: the target's pages there are never touched, so the copy of a mostly empty
/// label map takes memory only where the map is painted. Every page of the source is read, though, and where the kernel
/// maps no shared zero page, reading a page that was never written costs memory too: a source known to hold only
/// zeros is better not copied at all.
inline void copyOverZeros(char* target, char const* source, std::size_t size)
{
    constexpr std::size_t page = 4096;
    for (std::size_t begin = 0; begin < size; begin += page)
    {
        std::size_t const length = std::min(page, size - begin);
        if (std::any_of(source + begin, source + begin + length, [](char c) { return c != 0; }))
            std::memcpy(target + begin, source + begin, length);
    }
}

}    // namespace Ombrelix
