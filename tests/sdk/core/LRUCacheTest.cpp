/*
 * Checks a string-to-string LRU cache that bounds the sum of the sizes given with its entries, not
 * their number. The sizes are passed to insert by hand and have nothing to do with the length of
 * the values. The fixture's callback appends each evicted key to a list, so a test can compare the
 * order of use, which keys() gives with the most recent first, with the order of eviction.
 */
#include "sdk/core/LRUCache.h"

#include "sdk/core/ByteSize.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Ombrelix;

namespace {

using Cache = Container::LRUCache<std::string, std::string>;

/// A cache of limit 10 whose evictions are written down.
struct CacheFixture : ::testing::Test
{
    Cache cache{10};
    std::vector<std::string> evicted;

    void SetUp() override
    {
        cache.setEvictionCallback([this](std::string const& key) { evicted.push_back(key); });
    }
};

}    // namespace

TEST_F(CacheFixture, EvictsLeastRecentlyUsedFirst)
{
    cache.insert("a", "file a", 3);
    cache.insert("b", "file b", 3);
    cache.insert("c", "file c", 3);
    EXPECT_EQ(cache.keys(), (std::vector<std::string>{"c", "b", "a"}));
    // A successful get moves "a" to the front, which leaves "b" as the oldest entry and the next
    // one to go.
    ASSERT_NE(cache.get("a"), nullptr);
    EXPECT_EQ(*cache.get("a"), "file a");
    EXPECT_EQ(cache.keys(), (std::vector<std::string>{"a", "c", "b"}));
    EXPECT_EQ(cache.get("missing"), nullptr);

    // The total would be 9 + 3 = 12, over the limit of 10; dropping "b" brings it to 9, so one
    // eviction is enough.
    cache.insert("d", "file d", 3);
    EXPECT_EQ(evicted, std::vector<std::string>{"b"});
    EXPECT_FALSE(cache.contains("b"));
    EXPECT_EQ(cache.totalSize(), 9u);
    EXPECT_EQ(cache.keys(), (std::vector<std::string>{"d", "a", "c"}));

    // Lowering the limit evicts at once, oldest first: 9 falls to 6 without "c" and to 3 without
    // "a", which fits into 4.
    cache.setLimit(4);
    EXPECT_EQ(evicted, (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_EQ(cache.keys(), std::vector<std::string>{"d"});
    EXPECT_EQ(cache.totalSize(), 3u);
    EXPECT_EQ(cache.limit(), 4u);
}

TEST_F(CacheFixture, AnEntryLargerThanTheLimitEvictsEverythingAndItself)
{
    cache.insert("a", "file a", 4);
    cache.insert("b", "file b", 4);
    // The total of 4 + 4 + 11 = 19 falls to 15 and then to 11, still over 10, so the new entry
    // goes as well.
    cache.insert("huge", "file huge", 11);
    EXPECT_EQ(evicted, (std::vector<std::string>{"a", "b", "huge"}));
    EXPECT_TRUE(cache.isEmpty());
    EXPECT_EQ(cache.totalSize(), 0u);

    cache.insert("exact", "file exact", 10);
    EXPECT_TRUE(cache.contains("exact")) << "an entry as large as the limit fits";
}

TEST_F(CacheFixture, ReinsertingReplacesWithoutEvicting)
{
    cache.insert("a", "old a", 3);
    cache.insert("b", "file b", 3);
    // The replaced size is taken off first: 6 - 3 + 8 = 11. That is over the limit, and yet a
    // replacement evicts nothing.
    cache.insert("a", "new a", 8);
    EXPECT_TRUE(evicted.empty());
    EXPECT_EQ(cache.totalSize(), 11u);
    EXPECT_EQ(cache.keys(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(*cache.get("a"), "new a");

    cache.insert("c", "file c", 1);
    EXPECT_EQ(evicted, std::vector<std::string>{"b"}) << "the next new entry brings the total back under the limit";
    EXPECT_EQ(cache.totalSize(), 9u);
}

TEST_F(CacheFixture, EraseTellsTheCallbackWhileTheEntryIsStillThere)
{
    std::vector<std::string> valuesSeen;
    // This takes the place of the fixture's callback, so evicted stays empty here and valuesSeen
    // is the record to look at.
    cache.setEvictionCallback([&](std::string const& key) {
        std::string* value = cache.get(key);
        valuesSeen.push_back(value ? *value : "<gone>");
    });
    cache.insert("a", "file a", 2);
    cache.insert("b", "file b", 2);
    EXPECT_TRUE(cache.erase("a"));
    EXPECT_FALSE(cache.erase("a"));
    EXPECT_EQ(valuesSeen, std::vector<std::string>{"file a"});
    EXPECT_EQ(cache.count(), 1u);
    EXPECT_EQ(cache.totalSize(), 2u);

    // Reading inside the callback reorders the entries; eviction still removes the one it announced.
    cache.insert("c", "file c", 4);
    // Sizes 2 + 4 + 5 make 11, so "b" is announced; the get in the callback makes it the most
    // recent entry, and it must still be the one removed.
    cache.insert("d", "file d", 5);
    EXPECT_EQ(valuesSeen, (std::vector<std::string>{"file a", "file b"}));
    EXPECT_EQ(cache.keys(), (std::vector<std::string>{"d", "c"}));
}

TEST(LRUCache, CountsInByteSizesWithoutCallback)
{
    Container::LRUCache<std::string, std::string, ByteSize> cache(ByteSize::fromMB(500));
    // Two entries of 300 MB exceed 500 MB, so the first is evicted although no callback was set.
    cache.insert("1_a", "0000000001_1_a.oxf", ByteSize::fromMB(300));
    cache.insert("1_b", "0000000002_1_b.oxf", ByteSize::fromMB(300));
    EXPECT_FALSE(cache.contains("1_a"));
    EXPECT_EQ(cache.totalSize(), ByteSize::fromMB(300));
    EXPECT_EQ(*cache.get("1_b"), "0000000002_1_b.oxf");
}
