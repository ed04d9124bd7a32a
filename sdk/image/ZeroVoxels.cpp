#include "sdk/image/ZeroVoxels.h"

#include "sdk/image/MemImage.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace Ombrelix {

namespace {

constexpr std::size_t page = 4096;

/// Bytes or-ed together, so that the loop vectorises.
bool bytesAreZero(unsigned char const* bytes, std::size_t length)
{
    unsigned char any = 0;
    for (std::size_t i = 0; i < length; ++i)
        any |= bytes[i];
    return any == 0;
}

}    // namespace

bool voxelsAreAllZero(MemImage const& image)
{
    // Page by page, so that the check stops soon after a byte that is not 0.
    auto const* bytes = static_cast<unsigned char const*>(image.data());
    std::size_t const size = image.byteSize();
    for (std::size_t begin = 0; begin < size; begin += page)
        if (!bytesAreZero(bytes + begin, std::min(page, size - begin)))
            return false;
    return true;
}

void copyOverZeros(char* target, char const* source, std::size_t size)
{
    // A large copy goes in pieces over several threads: most of its time is the kernel handing out and clearing the
    // target's fresh pages, which threads do side by side.
    constexpr std::size_t piece = std::size_t(2) << 20;
    std::int64_t const pieces = std::int64_t((size + piece - 1) / piece);
#pragma omp parallel for schedule(dynamic) if (pieces > 4)
    for (std::int64_t p = 0; p < pieces; ++p)
    {
        std::size_t const end = std::min(size, std::size_t(p + 1) * piece);
        for (std::size_t begin = std::size_t(p) * piece; begin < end; begin += page)
        {
            std::size_t const length = std::min(page, end - begin);
            if (!bytesAreZero(reinterpret_cast<unsigned char const*>(source + begin), length))
                std::memcpy(target + begin, source + begin, length);
        }
    }
}

}    // namespace Ombrelix
