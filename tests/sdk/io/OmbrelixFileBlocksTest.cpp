/*
 * Exercises the block codec and the ordered pipeline on generated bytes. Encoded blocks pass
 * through writeBlock, which stores them as a checksummed section and parses that section back,
 * because checkBlock and decodeBlock work on a parsed section. Compression mode, sample size and
 * raw size are handed over again when decoding, so several tests pass values that disagree with
 * the block and expect a specific refusal. The last test covers runOrdered alone, with one thread
 * and with four.
 */
#include "sdk/io/OmbrelixFileBlocks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <random>

using namespace Ombrelix;
using namespace Ombrelix::Oxf;

namespace {

// In each run of 512 bytes the first 300 are zero and the rest take values from 0 to 3, so zstd
// has much to gain. The fixed seed makes repeated calls of the same size return equal bytes.
std::vector<std::byte> samples(std::size_t size)
{
    std::vector<std::byte> bytes(size);
    std::mt19937 random(7);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = std::byte(i % 512 < 300 ? 0 : random() % 4);
    return bytes;
}

/// A block section as the container holds it: header, payload, checksum.
struct WrittenBlock
{
    std::vector<std::byte> bytes;
    // Refers to memory inside `bytes` instead of holding a copy, so a later change to `bytes` is
    // seen through it. Copying the struct would leave the copy's section pointing at the
    // original's buffer.
    Section section;
};

WrittenBlock writeBlock(EncodedBlock const& block)
{
    WrittenBlock written;
    VectorSink sink(written.bytes);
    SectionWriter(sink).writeSection(blockTag, block.data, block.size, block.crc);
    // No file header was written to the sink, so the reader goes straight to the first section.
    SectionReader reader(written.bytes.data(), written.bytes.size());
    written.section = *reader.next();
    return written;
}

}    // namespace

TEST(OmbrelixFileBlocks, roundTripsEveryModeAndSampleSize)
{
    for (std::uint32_t mode : {Stored, Zstd, ZstdBytePlanes})
        for (std::size_t sampleSize : {1u, 2u, 4u, 8u})
        {
            SCOPED_TRACE("mode " + std::to_string(mode) + ", sample size " + std::to_string(sampleSize));
            // 64 * 1024 + 40 = 65576 bytes, a multiple of 8, so the buffer holds whole samples at
            // all four sample sizes.
            std::vector<std::byte> raw = samples(64 * 1024 + 8 * 5);
            auto encoded = encodeBlock(raw.data(), raw.size(), sampleSize, mode, 1);
            ASSERT_TRUE(encoded) << encoded.error();
            if (mode != Stored)
            {
                EXPECT_LT(encoded->size, raw.size() / 4);
            }
            WrittenBlock written = writeBlock(*encoded);

            std::vector<std::byte> decoded(raw.size());
            auto done = decodeBlock(written.section, mode, sampleSize, decoded.data(), decoded.size());
            ASSERT_TRUE(done) << done.error();
            EXPECT_EQ(decoded, raw);
        }
}

TEST(OmbrelixFileBlocks, refusesBlocksThatDoNotHoldWhatTheImageNeeds)
{
    std::vector<std::byte> raw = samples(10000);
    auto zstdBlock = writeBlock(*encodeBlock(raw.data(), raw.size(), 1, Zstd, 1));
    auto storedBlock = writeBlock(*encodeBlock(raw.data(), raw.size(), 1, Stored, 1));

    struct Case
    {
        char const* name;
        WrittenBlock const& block;
        std::uint32_t mode;
        std::uint64_t rawSize;
        char const* message;
    };
    // Each row disagrees with its block in one respect. The stored block can pose as a broken zstd
    // block because samples() begins with 300 zero bytes, which are no zstd signature. The last
    // row asks for 2^40 bytes, more than so short a compressed block could ever expand to.
    Case const cases[] = {
        {"stored block of another size", storedBlock, Stored, 10001, "holds 10000 bytes instead of 10001"},
        {"zstd frame of another size", zstdBlock, Zstd, 9999, "declares 10000 bytes instead of 9999"},
        {"stored bytes read as zstd", storedBlock, Zstd, 10000, "does not start with a zstd frame"},
        {"more than zstd can expand to", zstdBlock, Zstd, std::uint64_t(1) << 40, "compressed bytes cannot hold"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto checked = checkBlock(c.block.section, c.mode, c.rawSize);
        ASSERT_FALSE(checked);
        EXPECT_NE(checked.error().find(c.message), std::string::npos) << checked.error();
    }

    // A frame followed by extra bytes (checksummed, so only the framing can tell).
    auto encoded = *encodeBlock(raw.data(), raw.size(), 1, Zstd, 1);
    encoded.owned.push_back(std::byte(0));
    encoded.size += 1;
    encoded.crc = sectionCrc(blockTag, encoded.owned.data(), encoded.size);
    // push_back may have moved the buffer, so the pointer is set again; size and checksum were
    // already adapted to the extra byte.
    encoded.data = encoded.owned.data();
    auto padded = writeBlock(encoded);
    std::vector<std::byte> out(raw.size());
    auto decoded = decodeBlock(padded.section, Zstd, 1, out.data(), out.size());
    ASSERT_FALSE(decoded);
    EXPECT_NE(decoded.error().find("does not fill the block exactly"), std::string::npos) << decoded.error();
}

TEST(OmbrelixFileBlocks, flippedPayloadByteFailsTheChecksum)
{
    std::vector<std::byte> raw = samples(5000);
    auto written = writeBlock(*encodeBlock(raw.data(), raw.size(), 2, ZstdBytePlanes, 3));
    // Changes the fourth payload byte behind the section's back. The checksum has to be compared
    // before decompression, or zstd's own error could be reported instead.
    written.bytes[sectionHeaderSize + 3] ^= std::byte(0x10);
    std::vector<std::byte> out(raw.size());
    auto decoded = decodeBlock(written.section, ZstdBytePlanes, 2, out.data(), out.size());
    ASSERT_FALSE(decoded);
    EXPECT_NE(decoded.error().find("checksum does not match"), std::string::npos) << decoded.error();
}

TEST(OmbrelixFileBlocks, onlyKnownModesAreAccepted)
{
    for (std::uint32_t mode : {0u, 1u, 65u})
        EXPECT_TRUE(checkMode(mode)) << mode;
    for (std::uint32_t mode : {2u, 64u, 66u, 129u})
    {
        auto checked = checkMode(mode);
        ASSERT_FALSE(checked) << mode;
        EXPECT_EQ(checked.error(), "Unsupported compression mode " + std::to_string(mode) + " (known modes: 0, 1, 65)");
    }
}

TEST(OmbrelixFileBlocks, runOrderedConsumesInOrderAndStopsAtTheFirstFailure)
{
    for (int threads : {1, 4})
    {
        SCOPED_TRACE(threads);
        // Filled without a lock, so the test also relies on runOrdered not running the consumer
        // concurrently with itself.
        std::vector<std::size_t> consumed;
        auto all = runOrdered(
            200, threads, [](std::size_t) -> Utils::Expected<void> { return {}; },
            [&](std::size_t i) -> Utils::Expected<void> {
                consumed.push_back(i);
                return {};
            });
        EXPECT_TRUE(all);
        std::vector<std::size_t> expected(200);
        std::iota(expected.begin(), expected.end(), 0);
        EXPECT_EQ(consumed, expected);

        consumed.clear();
        auto failed = runOrdered(
            200, threads,
            [&](std::size_t i) -> Utils::Expected<void> {
                // With four threads, later blocks may already be finished when block 20 fails.
                // Their results must still not reach the consumer, which therefore sees exactly
                // the blocks 0 to 19.
                if (i == 20)
                    return Utils::makeUnexpected(std::string("block 20 failed"));
                return {};
            },
            [&](std::size_t i) -> Utils::Expected<void> {
                consumed.push_back(i);
                return {};
            });
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), "block 20 failed");
        EXPECT_EQ(consumed.size(), 20u);

        // The consumer's own error has to come back to the caller too, not just a failure of the
        // work step.
        auto consumerFails = runOrdered(
            50, threads, [](std::size_t) -> Utils::Expected<void> { return {}; },
            [](std::size_t i) -> Utils::Expected<void> {
                if (i == 3)
                    return Utils::makeUnexpected(std::string("disk full"));
                return {};
            });
        ASSERT_FALSE(consumerFails);
        EXPECT_EQ(consumerFails.error(), "disk full");
    }
}
