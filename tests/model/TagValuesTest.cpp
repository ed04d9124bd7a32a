/*
 * Checks TagValues, a list with one value per tag of a TagSystem, through its typed setters and
 * getters, replacement of the whole list, the project file group and the server's JSON. The
 * fixture defines three tags before each test, and the tests build their value lists from that
 * system. Setters and getters address a tag by its zero-based position, while files and server
 * messages use its identifier, so index 0 is tag "1". Failures show in three ways: setters return
 * false, setValues also logs a message, and the configure methods throw a runtime_error, whose
 * text valueErrorOf turns into a comparable string.
 */
#include "model/TagValues.h"

#include "CapturedLog.h"
#include "sdk/core/Properties.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using namespace Ombrelix;

namespace {

// Each choice gets the tag's identifier as a prefix in its second member, so choice "Good" of tag
// "2" is stored as {"Good", "2Good"}. Without choice names the list stays empty, as for bool and
// float tags.
TagType makeTag(QString const& id, TagType::Kind kind, std::vector<QString> const& choiceNames = {})
{
    TagType tag;
    tag.id = id;
    tag.name = "Tag " + id;
    tag.kind = kind;
    for (QString const& name : choiceNames)
        tag.enumValues.push_back({name, id + name});
    return tag;
}

// Returns the text of a thrown runtime_error, or "(no error)" when the action returns normally, so
// that a missing error shows up as a plain string mismatch. Exceptions of other types pass through
// to the test framework.
std::string valueErrorOf(std::function<void()> const& action)
{
    try
    {
        action();
    }
    catch (std::runtime_error const& error)
    {
        return error.what();
    }
    return "(no error)";
}

/// Tags "1" bool, "2" enum (Good, Fair, Bad) and "3" float, as a server project names them.
class TagValuesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The order of this list fixes the indices used in all the tests. A failed ASSERT in SetUp
        // also skips the test body, so no test runs on a system without its tags.
        ASSERT_TRUE(system.defineNewTags({makeTag("1", TagType::Bool), makeTag("2", TagType::Enum, {"Good", "Fair", "Bad"}),
                                          makeTag("3", TagType::Float)}));
    }

    TagSystem system;
};

TEST_F(TagValuesTest, StartsWithTheDefaults)
{
    TagValues const values(system);
    ASSERT_EQ(values.values().size(), 3u);
    EXPECT_FALSE(values.getBool(0));
    EXPECT_EQ(values.getEnumName(1), "Good");
    EXPECT_EQ(values.getFloat(2), 0.0f);
    EXPECT_TRUE(values.areValuesDefault());
    EXPECT_EQ(values.type(1).id, "2");
    // Index 3 is one past the last tag: type() answers with a type without a name.
    EXPECT_TRUE(values.type(3).name.isEmpty());
}

TEST_F(TagValuesTest, SettersCheckIndexKindAndChoice)
{
    TagValues values(system);
    EXPECT_TRUE(values.setBool(0, true));
    EXPECT_TRUE(values.setEnum(1, 2));
    EXPECT_TRUE(values.setFloat(2, 2.5f));
    // The enum has choices 0 to 2, so 3 is the first index out of range.
    EXPECT_FALSE(values.setEnum(1, 3));
    EXPECT_FALSE(values.setBool(2, true));
    EXPECT_FALSE(values.setFloat(0, 1.0f));
    EXPECT_FALSE(values.setBool(3, true));
    // Without a kind argument, setTag still checks the choice index against the tag at that
    // position.
    EXPECT_FALSE(values.setTag(1, TagValue::fromEnum(3)));
    // The optional kind must match the tag's own: tag 0 is a bool, so Float is refused although
    // the value itself was made from a bool.
    EXPECT_FALSE(values.setTag(0, TagValue::fromBool(false), TagType::Float));
    EXPECT_TRUE(values.setTag(0, TagValue::fromBool(true), TagType::Bool));
    EXPECT_FALSE(values.areValuesDefault());

    // Writers store a bool as the whole value 0 or 1 and a float with the upper bytes zero.
    EXPECT_EQ(values.values()[0].enumIndex, 1u);
    EXPECT_EQ(values.values()[2].enumIndex >> 32, 0u);

    bool ok = true;
    EXPECT_EQ(values.getEnumName(1, &ok), "Bad");
    EXPECT_TRUE(ok);
    // A getter of the wrong kind or index returns an empty or zero value and has to write false,
    // since ok is still true here.
    EXPECT_EQ(values.getEnumName(2, &ok), "");
    EXPECT_FALSE(ok);
    EXPECT_EQ(values.getFloat(0, &ok), 0.0f);
    EXPECT_FALSE(ok);
    EXPECT_EQ(values.getTag(5, &ok).enumIndex, 0u);
    EXPECT_FALSE(ok);
    // ok is false from the previous call, so a successful getter has to write true as well.
    EXPECT_EQ(values.getTag(2, &ok, TagType::Float).floatValue, 2.5f);
    EXPECT_TRUE(ok);
}

TEST_F(TagValuesTest, SetValuesRefusesWrongLayoutsWithAMessage)
{
    TagValues values(system);
    // A value other than the default makes it visible if a refused list were taken over in part.
    values.setFloat(2, 1.0f);
    std::vector<TagValue> const before = values.values();
    TestSupport::CapturedLog log;

    std::vector<TagValue> tooMany(4);
    EXPECT_FALSE(values.setValues(tooMany));
    EXPECT_TRUE(log.contains(Log::Error, "", "Number of values is does not match number of tags"));
    std::vector<TagValue> badChoice(3);
    // Only the middle entry is wrong, so the whole list is refused for one bad choice.
    badChoice[1] = TagValue::fromEnum(3);
    EXPECT_FALSE(values.setValues(badChoice));
    EXPECT_TRUE(log.contains(Log::Error, "", "Enum value is out-of-bound"));
    EXPECT_EQ(values.getFloat(2), 1.0f);
    EXPECT_EQ(values.values().size(), before.size());
}

TEST_F(TagValuesTest, TheProjectFileGroupRoundTripsAndToleratesMissingOrForeignKeys)
{
    TagValues values(system);
    values.setBool(0, true);
    values.setEnum(1, 1);
    // -0.125 is a power of two and exact in binary, so the comparison after the round trip needs
    // no tolerance.
    values.setFloat(2, -0.125f);
    Properties group;
    values.configuration(&group);
    EXPECT_TRUE(group.hasParam("1") && group.hasParam("2") && group.hasParam("3"));

    group.setParam("unknown", 5);
    TagValues reread(system);
    reread.configure(&group);
    EXPECT_EQ(reread, values);
    EXPECT_EQ(reread.getEnum(1), 1u);

    TagValues fromEmpty(system);
    // The value is changed first to show that a missing key resets its tag to the default instead
    // of leaving it alone.
    fromEmpty.setBool(0, true);
    Properties empty;
    fromEmpty.configure(&empty);
    EXPECT_TRUE(fromEmpty.areValuesDefault());

    // Choice 3 is out of range. The error must leave reread with the values it had before the
    // call.
    group.setParam("2", 3);
    EXPECT_EQ(valueErrorOf([&] { reread.configure(&group); }), "Enum value is out-of-bound");
    EXPECT_EQ(reread, values);
}

QJsonObject remoteValue(int id, QJsonValue value)
{
    return {{"id", id}, {"value", value}};
}

TEST_F(TagValuesTest, ServerValuesNameEnumChoicesAndIgnoreForeignTags)
{
    TagValues values(system);
    // The objects are matched by identifier and not by position: they come out of order, and tag
    // 99 is passed over.
    values.configureFromRemote({remoteValue(3, 0.1), remoteValue(99, "x"), remoteValue(2, "Bad"), remoteValue(1, true),
                                remoteValue(2, "Fair")});
    EXPECT_TRUE(values.getBool(0));
    EXPECT_EQ(values.getEnumName(1), "Fair");    // the later object for one identifier counts
    // JSON numbers are doubles, so 0.1 is narrowed to the nearest float before it is compared.
    EXPECT_EQ(values.getFloat(2), 0.1f);
}

TEST_F(TagValuesTest, MalformedServerValuesAreRefusedWithTheirMessages)
{
    QJsonArray const valid = {remoteValue(1, false), remoteValue(2, "Good"), remoteValue(3, 1.0)};
    // Works on a copy of the valid array, so each case built with it has one bad element among
    // valid ones.
    auto replaced = [&](int index, QJsonValue element) {
        QJsonArray array = valid;
        array[index] = element;
        return array;
    };
    struct Case
    {
        char const* what;
        QJsonArray tags;
        std::string message;
    };
    std::vector<Case> const cases = {
        {"element not an object", replaced(0, 1), "Invalid tag value (not an object)"},
        {"identifier as text", replaced(0, QJsonObject{{"id", "1"}, {"value", true}}), "Invalid tag value (missing id)"},
        {"tag missing", QJsonArray{valid[0], valid[2]}, "Missing tag with id 2"},
        {"bool as number", replaced(0, remoteValue(1, 1)), "Invalid tag value: expected boolean"},
        {"enum as index", replaced(1, remoteValue(2, 0)), "Invalid tag value: expected string"},
        {"unknown choice", replaced(1, remoteValue(2, "Excellent")), "Invalid tag value: enum value does not exist"},
        {"float as text", replaced(2, remoteValue(3, "1.0")), "Invalid tag value: expected float"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        TagValues values(system);
        // Choice 2 differs from the "Good" in the valid array. It must survive even when the bad
        // element comes after the enum, as with "float as text", so nothing may be applied before
        // all elements have been checked.
        values.setEnum(1, 2);
        EXPECT_EQ(valueErrorOf([&] { values.configureFromRemote(c.tags); }), c.message);
        EXPECT_EQ(values.getEnum(1), 2u);
    }
}

TEST_F(TagValuesTest, NegativeZeroIsDefaultAndEqualToZero)
{
    TagValues negative(system);
    // -0.0f and 0.0f differ in the sign bit but compare equal as floats, so a comparison of the
    // stored bits would fail here.
    negative.setFloat(2, -0.0f);
    EXPECT_TRUE(negative.areValuesDefault());
    TagValues const zero(system);
    EXPECT_EQ(negative, zero);

    TagValues different(system);
    different.setEnum(1, 1);
    EXPECT_NE(different, zero);

    // Its only tag also has the default value, so the inequality comes from the differing tags
    // alone.
    TagSystem shorter;
    ASSERT_TRUE(shorter.defineNewTags({makeTag("1", TagType::Bool)}));
    EXPECT_NE(TagValues(shorter), zero);
}

}    // namespace
