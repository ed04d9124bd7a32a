#include "sdk/image/ZeroVoxels.h"

#include "sdk/image/MemImage.h"

#include <algorithm>
#include <cstddef>

namespace Ombrelix {

bool voxelsAreAllZero(MemImage const& image)
{
    // Blocks of bytes or-ed together, so that the loop vectorises and still stops soon after a byte that is not 0.
    auto const* bytes = static_cast<unsigned char const*>(image.data());
    std::size_t const size = image.byteSize();
    constexpr std::size_t block = 4096;
    for (std::size_t begin = 0; begin < size; begin += block)
    {
        std::size_t const length = std::min(block, size - begin);
        unsigned char any = 0;
        for (std::size_t i = 0; i < length; ++i)
            any |= bytes[begin + i];
        if (any != 0)
            return false;
    }
    return true;
}

}    // namespace Ombrelix
