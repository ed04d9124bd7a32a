#include "sdk/core/RawBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

using namespace Ombrelix;

/// Zeroed blocks come from the heap below a threshold and from fresh pages above it (2 MiB-aligned from the huge-page
/// threshold on): wherever they come from, memory that held other bytes must be handed out as zeros, and each kind
/// of block must go back the way it came, also when buffers of both kinds are moved over each other.
TEST(RawBuffer, ZerosAreZeroAlsoWhereFreedBlocksAreReused)
{
    using namespace LargeMemory;
    for (std::size_t size : {std::size_t(1), std::size_t(4000), freshZerosThreshold - 1, freshZerosThreshold, (std::size_t(512) << 10) + 3,
                             hugePageThreshold - 1, hugePageThreshold, hugePageThreshold + 12345})
        for (int round = 0; round < 3; ++round)
        {
            {
                RawBuffer dirty(size);
                std::memset(dirty.data(), 0xA5, size);
            }
            RawBuffer buffer(size);
            std::memset(buffer.data(), 0x3C, size);
            buffer = RawBuffer::zeros(size);
            ASSERT_EQ(buffer.size(), size);
            EXPECT_TRUE(std::all_of(buffer.data(), buffer.data() + size, [](char c) { return c == 0; })) << size << " round " << round;
            if (size >= hugePageThreshold)
            {
                EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data()) % (std::size_t(2) << 20), 0u) << size;
            }
            // Dirty zeros given back: the next round's blocks may come where they were.
            std::memset(buffer.data(), 0x5A, size);
            RawBuffer moved(std::move(buffer));
            buffer = RawBuffer(size);
        }
}
