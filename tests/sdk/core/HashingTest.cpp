#include "sdk/core/Hashing.h"

#include <gtest/gtest.h>

using namespace Ombrelix;

TEST(Hashing, StableHashIsFnv1a64)
{
    // Published FNV-1a test vectors: the key must not change between builds, or stored folders are lost.
    EXPECT_EQ(Hashing::stableHash(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(Hashing::stableHash("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(Hashing::stableHash("foobar"), 0x85944171f73967e8ull);
}
