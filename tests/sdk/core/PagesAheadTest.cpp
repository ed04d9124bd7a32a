#include "sdk/core/PagesAhead.h"
#include "sdk/core/RawBuffer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <thread>

using namespace Ombrelix;

/// Pages faulted ahead on another thread keep to their lead ahead of the user, and keep whatever the user writes
/// while they are faulted.
TEST(PagesAhead, KeepToTheirLeadAndKeepWhatTheUserWrites)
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
