#include "sdk/core/RawBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <chrono>
#include <cstring>
#include <thread>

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

/// Pages faulted ahead on another thread keep to their lead ahead of the user, and keep whatever the user writes
/// while they are faulted.
TEST(RawBuffer, PagesFaultedAheadKeepToTheirLeadAndKeepWhatTheUserWrites)
{
    constexpr std::size_t mebibyte = std::size_t(1) << 20;
    std::size_t const size = 64 * mebibyte;
    RawBuffer block(size);
    LargeMemory::PagesAhead ahead(block.data(), size, 8 * mebibyte);
    auto const waitFor = [&](std::size_t faulted) {
        for (int wait = 0; wait < 1000 && ahead.faulted() < faulted; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    ahead.reached(16 * mebibyte);
    waitFor(24 * mebibyte);
    if (ahead.faulted() == 0)
        GTEST_SKIP() << "this kernel cannot fault pages without writing them";
    EXPECT_GE(ahead.faulted(), 24 * mebibyte);
    EXPECT_LE(ahead.faulted(), 26 * mebibyte);

    // The rest is faulted while the user writes every page.
    for (std::size_t offset = 0; offset < size; offset += 4096)
    {
        if (offset == 20 * mebibyte)
            ahead.reached(size);
        block.data()[offset] = char(offset / 4096 % 127 + 1);
    }
    waitFor(size);
    EXPECT_EQ(ahead.faulted(), size);
    for (std::size_t offset = 0; offset < size; offset += 4096)
        ASSERT_EQ(block.data()[offset], char(offset / 4096 % 127 + 1)) << offset;
}
