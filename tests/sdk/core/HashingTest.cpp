#include "sdk/core/Hashing.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Ombrelix;

TEST(Hashing, StableHashIsFnv1a64)
{
    // Published FNV-1a test vectors: the key must not change between builds, or stored folders are lost.
    EXPECT_EQ(Hashing::stableHash(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(Hashing::stableHash("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(Hashing::stableHash("foobar"), 0x85944171f73967e8ull);
}

TEST(Hashing, Murmur64IsMurmurHash64AWithSeedZero)
{
    EXPECT_EQ(Hashing::murmur64(ByteBufferView()), 0u);
    // SMHasher's verification of MurmurHash64A: keys {}, {0}, {0, 1}, ... {0 .. 254} hashed with seeds 256 down to 1,
    // the 256 hashes hashed again with seed 0; the first four bytes of that are the published value. Every tail
    // length and word count is covered.
    std::vector<std::uint8_t> key(256);
    std::vector<std::uint8_t> hashes(256 * 8);
    for (int i = 0; i < 256; ++i)
    {
        key[i] = std::uint8_t(i);
        std::uint64_t const h = Hashing::murmur64(ByteBufferView(key.data(), std::size_t(i)), 256 - i);
        for (int b = 0; b < 8; ++b)
            hashes[i * 8 + b] = std::uint8_t(h >> (8 * b));
    }
    EXPECT_EQ(std::uint32_t(Hashing::murmur64(ByteBufferView(hashes.data(), hashes.size()))), 0x1F0D3804u);
}
