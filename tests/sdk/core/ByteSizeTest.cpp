/*
 * Checks a signed byte count with 1024-based units: conversions, arithmetic, ordering and the
 * readable text. Values beyond the 64-bit range are clamped to its ends, and negative sizes are
 * valid results.
 */
#include "sdk/core/ByteSize.h"

#include <gtest/gtest.h>

using namespace Ombrelix;

TEST(ByteSize, BinaryUnitsAndAccessors)
{
    EXPECT_EQ(ByteSize::fromKB(1).bytes(), 1024);
    EXPECT_EQ(ByteSize::fromMB(500).bytes(), 500LL * 1024 * 1024);
    EXPECT_EQ(ByteSize::fromGB(3).bytes(), 3LL * 1024 * 1024 * 1024);
    EXPECT_DOUBLE_EQ(ByteSize::fromGB(2).toMB(), 2048.0);
    EXPECT_DOUBLE_EQ(ByteSize::fromMB(1).toKB(), 1024.0);
    EXPECT_DOUBLE_EQ(ByteSize::fromMB(512).toGB(), 0.5);
    EXPECT_EQ(ByteSize().bytes(), 0);

    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t least = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(ByteSize::fromGB(most).bytes(), most) << "a huge setting saturates instead of overflowing";
    EXPECT_EQ(ByteSize::fromMB(least).bytes(), least);
    // The conversion clamps to -2^63 bytes, and 2^63 / 2^40 = 2^23 = 8388608. The text must also
    // cope with this value, whose positive counterpart does not fit into 64 bits.
    EXPECT_EQ(ByteSize::fromKB(least).toString(), "-8388608 TB");
}

TEST(ByteSize, ArithmeticAndComparison)
{
    ByteSize total;
    ByteSize const limit = ByteSize::fromMB(1);
    total += ByteSize::fromKB(600);
    // 600 KB is below the limit of 1024 KB. The second addition makes 1200 KB and crosses it.
    EXPECT_LE(total, limit);
    total += ByteSize::fromKB(600);
    EXPECT_GT(total, limit);
    total -= ByteSize::fromKB(600);
    EXPECT_EQ(total, ByteSize::fromKB(600));
    EXPECT_EQ(ByteSize::fromMB(1) - ByteSize::fromKB(1024), ByteSize());
    EXPECT_EQ(ByteSize::fromGB(1) + ByteSize::fromMB(1), ByteSize::fromBytes((1024 + 1) * 1024 * 1024));
    // A difference may go below zero, here to -1024 bytes, and is not cut off at zero.
    EXPECT_LT(ByteSize::fromKB(1) - ByteSize::fromKB(2), ByteSize());
    EXPECT_NE(ByteSize(1), ByteSize(2));
    EXPECT_GE(ByteSize(2), ByteSize(2));
}

TEST(ByteSize, ReadableText)
{
    struct Case
    {
        ByteSize size;
        char const* text;
    };
    // Text has at most two decimals without trailing zeros: 1234567 / 1048576 = 1.177 gives "1.18
    // MB". TB is the largest unit, so bigger sizes just get a longer number, and a negative size
    // picks its unit by magnitude.
    std::vector<Case> const cases = {
        {ByteSize(0), "0 B"},
        {ByteSize(1023), "1023 B"},
        {ByteSize::fromKB(1), "1 KB"},
        {ByteSize(1536), "1.5 KB"},
        {ByteSize::fromKB(153600), "150 MB"},
        {ByteSize::fromGB(1) + ByteSize::fromMB(256), "1.25 GB"},
        {ByteSize::fromMB(1) - ByteSize(1), "1 MB"},    // rounds up into the next unit
        {ByteSize::fromGB(2048), "2 TB"},
        {ByteSize::fromGB(4096 * 1024), "4096 TB"},
        {ByteSize(-1536), "-1.5 KB"},
        {ByteSize(1234567), "1.18 MB"},
    };
    for (Case const& c : cases)
        EXPECT_EQ(c.size.toString(), c.text) << c.size.bytes();
}
