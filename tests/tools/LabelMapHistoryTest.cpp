/*
 * Feeds server replies and timestamps to LabelMapHistory as literal text, so the tests need
 * neither a server nor a label map. Malformed input has to come back as an empty list, a default
 * field or an empty text, not as an exception.
 */
#include "tools/LabelMapHistory.h"

#include <gtest/gtest.h>

using namespace Ombrelix;

// Server lists of any shape: only arrays count, only their objects become versions, bad fields take defaults.
TEST(LabelMapHistory, VersionListsOfAnyShapeParseSafely)
{
    struct Case
    {
        char const* body;
        std::size_t count;
    };
    Case const cases[] = {{"", 0},        {"<html>502</html>", 0}, {"{\"version\": 3}", 0}, {"42", 0},
                          {"[]", 0},      {"[1, \"two\", null]", 0}, {"[{}]", 1},           {"[{}, [], {\"id\": 4}]", 2}};
    for (Case const& c : cases)
        EXPECT_EQ(LabelMapHistory::parseVersions(c.body).size(), c.count) << c.body;

    // The records cover a complete entry, fields of the wrong type and missing fields. A bad field
    // costs only itself: the third record loses its creator but keeps its name and version. The
    // text id "8" becomes 0 and not 8, and a null version becomes -1.
    auto const versions = LabelMapHistory::parseVersions(R"([
        {"id": 7, "name": "<unnamed>", "version": 1, "last_modified": "2026-01-02T03:04:05.678Z", "creator": {"display_name": "Ana"}},
        {"id": "8", "name": 5, "version": null, "last_modified": 9, "creator": "Ben"},
        {"name": "checked", "version": 3, "creator": {"display_name": 1}}])");
    ASSERT_EQ(versions.size(), 3u);
    EXPECT_EQ(versions[0].id, 7);
    EXPECT_EQ(versions[0].name, "");
    EXPECT_EQ(versions[0].version, 1);
    EXPECT_EQ(versions[0].creator, "Ana");
    EXPECT_EQ(versions[1].id, 0);
    EXPECT_EQ(versions[1].name, "");
    EXPECT_EQ(versions[1].version, -1);
    EXPECT_EQ(versions[1].lastModified, "");
    EXPECT_EQ(versions[1].creator, "");
    EXPECT_EQ(versions[2].name, "checked");
    EXPECT_EQ(versions[2].version, 3);
    EXPECT_EQ(versions[2].creator, "");
}

TEST(LabelMapHistory, TimestampsShowInLocalTime)
{
    // Set before the conversion so that the expected text does not depend on the machine's zone.
    // In UTC the hour stays 03 and only the fraction .678 is dropped.
    qputenv("TZ", "UTC");
    EXPECT_EQ(LabelMapHistory::localTimeText("2026-01-02T03:04:05.678Z"), "2026-01-02 03:04:05");
    EXPECT_EQ(LabelMapHistory::localTimeText("yesterday"), "");
}
