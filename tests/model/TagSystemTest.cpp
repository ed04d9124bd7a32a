/*
 * Checks how TagSystem accepts or refuses a list of tag types and how the values of datasets
 * follow an accepted one. Tags and choices are recognised by identifier, whereas values are stored
 * by position, so a change of order needs a transform. TagSystem announces a change, takes the new
 * list and then emits that transform, which the fixture applies to each TagValues. The tests on a
 * bare TagSystem cover the consistency rules, the editing calls, the project file group and the
 * server's JSON. Throughout, a refused list must leave the present tags as they were.
 */
#include "model/TagSystem.h"
#include "model/TagValues.h"

#include "CapturedLog.h"
#include "sdk/core/Properties.h"
#include "sdk/core/PropertiesIO.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

using namespace Ombrelix;

namespace {

// Choice names are derived from their identifiers: "c1" becomes the choice named "choice c1".
// Tests can thus look up a choice by name after its index has changed.
TagType makeTag(QString const& id, QString const& name, TagType::Kind kind, std::vector<QString> const& choiceIds = {})
{
    TagType tag;
    tag.id = id;
    tag.name = name;
    tag.color = QColor(10, 20, 30);
    tag.kind = kind;
    for (QString const& choiceId : choiceIds)
        tag.enumValues.push_back({"choice " + choiceId, choiceId});
    return tag;
}

/// A bool, an enum with the choices c1, c2, c3, and a float tag.
std::vector<TagType> threeTags()
{
    // The tests rely on these positions: "b" is 0, "e" is 1 and "f" is 2.
    return {makeTag("b", "Reviewed", TagType::Bool), makeTag("e", "Quality", TagType::Enum, {"c1", "c2", "c3"}),
            makeTag("f", "Score", TagType::Float)};
}

// Turns the outcome into text so that one comparison covers both the throw and its message.
// Exceptions not derived from std::runtime_error pass through and fail the test.
std::string systemErrorOf(std::function<void()> const& action)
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

/// A tag system with the values of a few datasets, rewritten on every change as the project rewrites its
/// descriptors' values.
class TagSystemWithDatasets : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The tags come before the values, which are set by tag position, and before the signals
        // are connected, so `events` starts empty in each test.
        ASSERT_TRUE(system.defineNewTags(threeTags()));
        for (int i = 0; i < 3; ++i)
            datasets.push_back(std::make_unique<TagValues>(system));
        // Dataset 0 holds true, c3 and 1.5. Dataset 1 holds c2 and -4 with its bool unset, and
        // dataset 2 stays entirely at the defaults.
        datasets[0]->setBool(0, true);
        datasets[0]->setEnum(1, 2);
        datasets[0]->setFloat(2, 1.5f);
        datasets[1]->setEnum(1, 1);
        datasets[1]->setFloat(2, -4.0f);
        // Runs while the old list is still in place, which `tagCountBefore` lets a test verify.
        system.tagTypesAboutToChange.connect([this] {
            events.push_back("aboutToChange");
            tagCountBefore = system.tagTypes().size();
        });
        // The transform turns values laid out for the old list into values for the new one. Each
        // dataset has to go through it exactly once per change, since a second pass would read new
        // positions as old ones.
        system.tagTypesChanged.connect([this](TagValueTransform const& transform) {
            events.push_back("changed");
            for (auto& values : datasets)
                EXPECT_TRUE(values->setValues(transform(values->values())));
        });
    }

    // Declared before `datasets` and therefore destroyed after it, so it outlives the TagValues
    // built on it.
    TagSystem system;
    std::vector<std::unique_ptr<TagValues>> datasets;
    std::vector<std::string> events;
    std::size_t tagCountBefore = 0;
};

TEST_F(TagSystemWithDatasets, RenamingRecolouringAndLockingKeepTheValues)
{
    // Edits a copy in which identifiers, kinds and order stay the same, so each value must keep
    // both its position and its content.
    std::vector<TagType> tags = system.tagTypes();
    tags[0].name = "Checked";
    tags[1].color = Qt::red;
    tags[2].locked = true;
    tags[1].enumValues[0].name = "Poor";
    ASSERT_TRUE(system.defineNewTags(tags));
    EXPECT_EQ(events, (std::vector<std::string>{"aboutToChange", "changed"}));
    EXPECT_EQ(system.tagTypes(), tags);
    EXPECT_TRUE(datasets[0]->getBool(0));
    EXPECT_EQ(datasets[0]->getEnum(1), 2u);
    EXPECT_EQ(datasets[0]->getFloat(2), 1.5f);
    EXPECT_EQ(datasets[1]->getFloat(2), -4.0f);
}

TEST_F(TagSystemWithDatasets, MovedTagsTakeTheirValuesAlong)
{
    // The order b, e, f becomes e, f, b. The enum value therefore moves from position 1 to 0, the
    // float from 2 to 1 and the bool from 0 to 2.
    ASSERT_TRUE(system.moveTag(0, 2));
    EXPECT_EQ(system.tagTypes()[2].id, "b");
    // The announcement came with all three tags present, not halfway through the move with one
    // taken out.
    EXPECT_EQ(tagCountBefore, 3u);
    EXPECT_EQ(datasets[0]->getEnum(0), 2u);
    EXPECT_EQ(datasets[0]->getFloat(1), 1.5f);
    EXPECT_TRUE(datasets[0]->getBool(2));
    EXPECT_FALSE(datasets[1]->getBool(2));

    // The overload taking an identifier finds "b" at position 2 and restores the order b, e, f.
    ASSERT_TRUE(system.moveTag("b", 0));
    EXPECT_EQ(system.tagTypes()[0].id, "b");
    EXPECT_TRUE(datasets[0]->getBool(0));
}

TEST_F(TagSystemWithDatasets, RemovedChoicesFallBackToTheFirstAndOthersFollowTheirIdentifier)
{
    // Dataset 0 selected c3, dataset 1 c2, dataset 2 the default c1. Remove c2 and put c3 first.
    std::vector<TagType> tags = system.tagTypes();
    // c3 goes from index 2 to 0 and c1 from 0 to 1. Stored indexes would select the wrong choices
    // if they were merely copied.
    tags[1].enumValues = {{"choice c3", "c3"}, {"choice c1", "c1"}};
    // Has to be asked before the list is applied, because it compares the proposed list with the
    // present one. It changes nothing itself.
    TagSystem::RemovedTagInfo const info = system.getRemovedTagInfo(tags);
    EXPECT_TRUE(info.removedTags.empty());
    ASSERT_EQ(info.removedEnumValues.size(), 1u);
    // The pair holds the name of the choice first, then the name of its tag.
    EXPECT_EQ(info.removedEnumValues[0], std::make_pair(QString("choice c2"), QString("Quality")));

    ASSERT_TRUE(system.defineNewTags(tags));
    EXPECT_EQ(datasets[0]->getEnumName(1), "choice c3");
    EXPECT_EQ(datasets[1]->getEnum(1), 0u);    // c2 is gone: the first choice of the new list
    // An untouched default counts as a selection of c1 and follows it to index 1, instead of
    // staying at index 0, which is now c3.
    EXPECT_EQ(datasets[2]->getEnumName(1), "choice c1");
}

TEST_F(TagSystemWithDatasets, RemovedTagsDropTheirValuesAndNewTagsStartAtTheDefault)
{
    std::vector<TagType> tags = system.tagTypes();
    tags.erase(tags.begin());
    // The order is now e, f, n. The count is still three, so a mix-up of old and new positions
    // would not show in the size.
    tags.push_back(makeTag("n", "New", TagType::Bool));
    EXPECT_EQ(system.getRemovedTagInfo(tags).removedTags, std::vector<QString>{"Reviewed"});
    ASSERT_TRUE(system.defineNewTags(tags));
    ASSERT_EQ(datasets[0]->values().size(), 3u);
    EXPECT_EQ(datasets[0]->getEnum(0), 2u);
    EXPECT_EQ(datasets[0]->getFloat(1), 1.5f);
    // Dataset 0 had true for the removed bool tag. The new bool tag has another identifier and
    // must not inherit it.
    EXPECT_FALSE(datasets[0]->getBool(2));
}

TEST_F(TagSystemWithDatasets, AKindChangeRefusesTheWholeList)
{
    std::vector<TagType> const before = system.tagTypes();
    std::vector<TagType> tags = before;
    tags[0].name = "Renamed";    // valid on its own
    // Turning the float tag "f" into a bool would leave 1.5 without a meaning, so this one edit
    // also blocks the valid rename and the added tag.
    tags[2].kind = TagType::Bool;
    tags.push_back(makeTag("n", "New", TagType::Bool));
    TestSupport::CapturedLog log;
    EXPECT_FALSE(system.defineNewTags(tags));
    EXPECT_TRUE(log.contains(Log::Error, "", "The type of a tag cannot be changed"));
    EXPECT_EQ(system.tagTypes(), before);
    // The check comes before the first signal, so listeners never prepare for a change that does
    // not happen.
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(datasets[0]->getFloat(2), 1.5f);
}

TEST_F(TagSystemWithDatasets, AnEqualListChangesNothingAndEmitsNothing)
{
    // Having nothing to do counts as success, so callers cannot take a true result as a sign that
    // signals were emitted.
    EXPECT_TRUE(system.defineNewTags(system.tagTypes()));
    EXPECT_TRUE(system.moveTag(1, 1));
    EXPECT_TRUE(events.empty());
    // With three tags the valid positions are 0 to 2, both for the source and for the target.
    EXPECT_FALSE(system.moveTag(0, 3));
    EXPECT_FALSE(system.moveTag(3, 0));
    EXPECT_FALSE(system.moveTag("unknown", 0));
}

TEST_F(TagSystemWithDatasets, AnEmptyTagTypesGroupRemovesEveryTagAndValue)
{
    Properties empty;
    // An existing but empty group means "no tags". A null pointer, in contrast, leaves the tags
    // alone.
    system.configure(&empty);
    EXPECT_TRUE(system.tagTypes().empty());
    for (auto const& values : datasets)
        EXPECT_TRUE(values->values().empty());
}

TEST(TagSystem, InconsistentListsAreRejected)
{
    struct Case
    {
        char const* what;
        // Receives the valid list of `threeTags` and breaks a single rule, so a refusal can be
        // traced to that rule.
        std::function<void(std::vector<TagType>&)> spoil;
    };
    // Tags and choices share one set of identifiers across the whole list: a choice may not reuse
    // "f" from another tag, "e" from its own tag, or "c1" from a choice elsewhere.
    std::vector<Case> const cases = {
        {"enum without choices", [](auto& t) { t[1].enumValues.clear(); }},
        {"bool with a choice", [](auto& t) { t[0].enumValues.push_back({"x", "x"}); }},
        {"empty tag identifier", [](auto& t) { t[2].id.clear(); }},
        {"empty choice identifier", [](auto& t) { t[1].enumValues[0].id.clear(); }},
        {"repeated tag identifier", [](auto& t) { t[2].id = "b"; }},
        {"choice named like a tag", [](auto& t) { t[1].enumValues[2].id = "f"; }},
        {"choice named like the own tag", [](auto& t) { t[1].enumValues[0].id = "e"; }},
        {"choice of another tag", [](auto& t) { t.push_back(makeTag("e2", "Other", TagType::Enum, {"c1"})); }},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        TagSystem system;
        std::vector<TagType> tags = threeTags();
        c.spoil(tags);
        TestSupport::CapturedLog log;
        int emitted = 0;
        // Connected before the call, so that even an announcement followed by a refusal would be
        // counted.
        system.tagTypesAboutToChange.connect([&] { ++emitted; });
        EXPECT_FALSE(system.defineNewTags(tags));
        EXPECT_TRUE(log.contains(Log::Error, "", "Invalid tag specification, skipping"));
        EXPECT_TRUE(system.tagTypes().empty());
        EXPECT_EQ(emitted, 0);
    }

    TagSystem system;
    // Names, unlike identifiers, may repeat, both among tags and among the choices of a tag.
    std::vector<TagType> sameNames = threeTags();
    sameNames[1].name = sameNames[0].name;
    sameNames[1].enumValues[1].name = sameNames[1].enumValues[0].name;
    EXPECT_TRUE(system.defineNewTags(sameNames));
    EXPECT_TRUE(system.checkConsistency());
    // Tags 0 and 1 are both called "Reviewed" here. The lookup by name returns the first.
    EXPECT_EQ(system.tagIndexByName("Reviewed"), 0u);
    EXPECT_EQ(system.tagIndexById("f"), 2u);
    EXPECT_EQ(system.tagIndexById("missing"), std::nullopt);
}

TEST(TagSystem, EditingOperationsGoThroughTheirChecks)
{
    TagSystem system;
    EXPECT_TRUE(system.appendNewBoolTag("Reviewed", Qt::green));
    EXPECT_TRUE(system.appendNewEnumTag("Quality", Qt::blue, {"Good", "Bad"}));
    EXPECT_TRUE(system.appendNewFloatTag("Score", Qt::gray));
    // An enum tag needs at least one choice and a tag needs a name. Neither refused call may add
    // to the three tags counted below.
    EXPECT_FALSE(system.appendNewEnumTag("Empty", Qt::blue, {}));
    EXPECT_FALSE(system.appendNewBoolTag("", Qt::green));
    ASSERT_EQ(system.tagTypes().size(), 3u);
    // A copy, because the calls below change the list while the original identifier is still
    // needed.
    TagType const quality = system.tagTypes()[1];
    EXPECT_EQ(quality.kind, TagType::Enum);
    ASSERT_EQ(quality.enumValues.size(), 2u);
    EXPECT_EQ(quality.enumValues[1].name, "Bad");
    EXPECT_EQ(quality.id.size(), 12);
    EXPECT_NE(quality.enumValues[0].id, quality.enumValues[1].id);
    EXPECT_TRUE(system.checkConsistency());

    // With three tags, position 3 would be the end of the list, so 4 lies beyond it.
    EXPECT_FALSE(system.addNewTag(4, makeTag("n", "New", TagType::Bool)));
    EXPECT_FALSE(system.addNewTag(0, makeTag(system.tagTypes()[2].id, "Same id", TagType::Bool)));
    EXPECT_FALSE(system.addNewTag(0, makeTag("n", "Float with choices", TagType::Float, {"x"})));
    EXPECT_TRUE(system.addNewTag(0, makeTag("n", "New", TagType::Bool)));
    EXPECT_EQ(system.tagTypes()[0].id, "n");

    // changeTag takes name, colour and choices; identifier and locked flag stay.
    std::vector<TagType> locked = system.tagTypes();
    // Inserting "n" at the front moved the enum tag from position 1 to 2.
    locked[2].locked = true;
    ASSERT_TRUE(system.defineNewTags(locked));
    TagType change = makeTag("ignored", "Grade", TagType::Enum, {"g1"});
    // The change also carries another identifier and an unlocked flag, so the checks below can
    // tell which fields were taken over.
    change.color = Qt::yellow;
    change.locked = false;
    TestSupport::CapturedLog log;
    EXPECT_TRUE(system.changeTag(quality.id, change));
    TagType const& changed = system.tagTypes()[2];
    EXPECT_EQ(changed.id, quality.id);
    EXPECT_TRUE(changed.locked);
    EXPECT_EQ(changed.name, "Grade");
    EXPECT_EQ(changed.color, QColor(Qt::yellow));
    EXPECT_EQ(changed.enumValues, change.enumValues);

    // The kind is fixed once a tag exists, and an enum may not lose its last choice. Each refusal
    // logs its own message.
    EXPECT_FALSE(system.changeTag(std::size_t(2), makeTag("x", "Now a bool", TagType::Bool)));
    EXPECT_TRUE(log.contains(Log::Error, "", "Cannot change 'kind' of existing tag"));
    EXPECT_FALSE(system.changeTag(std::size_t(2), makeTag("x", "No choices", TagType::Enum)));
    EXPECT_TRUE(log.contains(Log::Error, "", "'enum' tag must have at least one value"));
    EXPECT_FALSE(system.changeTag(std::size_t(9), change));
    EXPECT_FALSE(system.changeTag(QString("unknown"), change));

    // Four tags exist at this point, so 3 is the last valid position.
    EXPECT_FALSE(system.deleteTag(std::size_t(4)));
    EXPECT_FALSE(system.deleteTag(QString("unknown")));
    EXPECT_TRUE(system.deleteTag(QString("n")));
    EXPECT_EQ(system.tagTypes().size(), 3u);
    EXPECT_TRUE(system.deleteTag(std::size_t(0)));
    EXPECT_EQ(system.tagTypes().size(), 2u);
}

TEST(TagSystem, TheProjectFileGroupRoundTrips)
{
    TagSystem system;
    std::vector<TagType> tags = threeTags();
    tags[0].locked = true;
    tags[2].color = QColor(255, 0, 0, 100);    // alpha is not stored
    ASSERT_TRUE(system.defineNewTags(tags));
    Properties root;
    // The group is written to XML text and parsed again, so the test also covers what the text
    // form does to the parameters.
    system.configuration(root.addSubProperties("tagTypes"));
    auto text = PropertiesIO::write(root);
    ASSERT_TRUE(text.hasValue());
    auto reread = PropertiesIO::readXML(*text);
    ASSERT_TRUE(reread.hasValue());

    TagSystem copy;
    copy.configure((*reread)->subProperties("tagTypes"));
    // The colour comes back opaque, so the expected alpha changes from 100 to 255. Everything
    // else, including order, identifiers and the locked flag, has to compare equal.
    tags[2].color.setAlpha(255);
    EXPECT_EQ(copy.tagTypes(), tags);
}

TEST(TagSystem, MalformedProjectFileGroupsAreRefusedWithTheirMessages)
{
    struct Case
    {
        char const* what;
        std::function<void(Properties&)> spoil;
        std::string message;
    };
    // The subgroups are named by tag position, so "0" is the bool, "1" the enum and "2" the float.
    // A kind that cannot be read and a list that breaks the consistency rules give different
    // messages.
    std::vector<Case> const cases = {
        {"kind in other letter case", [](Properties& g) { g.subProperties("0")->setParam("kind", "Bool"); }, "Invalid tag type"},
        {"kind missing", [](Properties& g) { g.subProperties("1")->removeParam("kind"); }, "Invalid tag type"},
        {"unknown kind", [](Properties& g) { g.subProperties("2")->setParam("kind", "double"); }, "Invalid tag type"},
        {"repeated identifier", [](Properties& g) { g.subProperties("2")->setParam("id", "b"); }, "Invalid tags configuration"},
        {"bool with a choice", [](Properties& g) { g.subProperties("0")->addSubProperties("enumValue")->setParam("id", "x"); },
         "Invalid tags configuration"},
        {"choice without id", [](Properties& g) { g.subProperties("1")->subProperties("enumValue")->removeParam("id"); },
         "Invalid tags configuration"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        TagSystem source;
        ASSERT_TRUE(source.defineNewTags(threeTags()));
        Properties group;
        source.configuration(&group);
        c.spoil(group);
        TagSystem target;
        // Gives the target a tag of its own, so the test can show that a failed `configure` does
        // not clear or partly replace the list.
        ASSERT_TRUE(target.appendNewBoolTag("Kept", Qt::red));
        EXPECT_EQ(systemErrorOf([&] { target.configure(&group); }), c.message);
        EXPECT_EQ(target.tagTypes().size(), 1u);
    }
}

TEST(TagSystem, AGroupWithoutIdentifiersGetsFreshOnes)
{
    Properties group;
    // The name of a subgroup carries no meaning when reading. Its parameters alone define the tag.
    Properties* tag = group.addSubProperties("whatever");
    tag->setParam("name", "Reviewed");
    tag->setParam("kind", "bool");
    TagSystem system;
    system.configure(&group);
    ASSERT_EQ(system.tagTypes().size(), 1u);
    EXPECT_EQ(system.tagTypes()[0].id.size(), 12);
    // A missing colour is not an error and gives an invalid QColor, and a missing locked flag
    // means unlocked.
    EXPECT_FALSE(system.tagTypes()[0].color.isValid());
    EXPECT_FALSE(system.tagTypes()[0].locked);
    // A null group is ignored, so the tag read above stays.
    system.configure(nullptr);
    EXPECT_EQ(system.tagTypes().size(), 1u);
}

// Builds a complete tag as the server sends it. "values" is present even for kinds without
// choices, because reading requires the key.
QJsonObject serverTag(int id, int kind, QJsonArray values = {})
{
    return QJsonObject{{"id", id}, {"type_", kind}, {"name", QString("Tag %1").arg(id)}, {"color", "#00ff00"}, {"values", values}};
}

TEST(TagSystem, ServerTagsUseTheServersKindNumbersAndNameChoicesAfresh)
{
    QJsonObject locked = serverTag(7, 0);
    locked["readonly"] = true;
    // The server's kind numbers are 0 for bool, 1 for float and 2 for enum.
    QJsonArray const tags = {locked, serverTag(8, 1), serverTag(9, 2, {"Good", "Bad"})};
    TagSystem system;
    system.configureFromRemote(tags);
    ASSERT_EQ(system.tagTypes().size(), 3u);
    EXPECT_EQ(system.tagTypes()[0].kind, TagType::Bool);
    EXPECT_TRUE(system.tagTypes()[0].locked);
    // The server's numeric identifier is kept as text, so 7 becomes "7".
    EXPECT_EQ(system.tagTypes()[0].id, "7");
    EXPECT_EQ(system.tagTypes()[0].color, QColor(0, 255, 0));
    EXPECT_EQ(system.tagTypes()[1].kind, TagType::Float);
    EXPECT_FALSE(system.tagTypes()[1].locked);
    EXPECT_EQ(system.tagTypes()[2].kind, TagType::Enum);
    ASSERT_EQ(system.tagTypes()[2].enumValues.size(), 2u);
    EXPECT_EQ(system.tagTypes()[2].enumValues[1].name, "Bad");
    // The server sends choices as plain texts without identifiers, so each gets a generated one of
    // 12 characters.
    EXPECT_EQ(system.tagTypes()[2].enumValues[0].id.size(), 12);
}

TEST(TagSystem, MalformedServerTagsAreRefusedWithTheirMessages)
{
    struct Case
    {
        char const* what;
        QJsonValue tag;
        std::string message;
    };
    // Removes a single key from an otherwise valid bool tag, so the missing key is the only reason
    // for the refusal.
    auto without = [](char const* key) {
        QJsonObject tag = serverTag(1, 0);
        tag.remove(key);
        return tag;
    };
    std::vector<Case> const cases = {
        {"not an object", QJsonValue(3), "Invalid tag type"},
        {"no name", without("name"), "Missing tag type details"},
        {"no colour", without("color"), "Missing tag type details"},
        {"no kind", without("type_"), "Missing tag type details"},
        {"no values on a bool tag", without("values"), "Missing tag type details"},
        {"text id", [] {
             QJsonObject tag = serverTag(1, 0);
             tag["id"] = "1";
             return tag;
         }(),
         "Missing tag type details"},
        {"kind 3", serverTag(1, 3), "Invalid tag type"},
        {"empty choice", serverTag(1, 2, {"Good", ""}), "Invalid empty tag value"},
        {"choice that is no text", serverTag(1, 2, {"Good", 5}), "Invalid empty tag value"},
        {"enum without choices", serverTag(1, 2), "Missing possible values in enum tag"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        TagSystem system;
        // A valid tag precedes the malformed one. The list must still be empty afterwards, so tags
        // are not taken over one by one while reading.
        EXPECT_EQ(systemErrorOf([&] { system.configureFromRemote(QJsonArray{serverTag(2, 0), c.tag}); }), c.message);
        EXPECT_TRUE(system.tagTypes().empty());
    }

    // Inconsistent lists are only logged: the system stays empty and reading goes on.
    TagSystem system;
    TestSupport::CapturedLog log;
    // Both tags have the identifier 2, which breaks the rule on unique identifiers. Unlike
    // `configure`, which throws for such a list, this call returns normally.
    EXPECT_NO_THROW(system.configureFromRemote(QJsonArray{serverTag(2, 0), serverTag(2, 1)}));
    EXPECT_TRUE(system.tagTypes().empty());
    EXPECT_TRUE(log.contains(Log::Error, "", "Invalid tag specification, skipping"));
}

}    // namespace
