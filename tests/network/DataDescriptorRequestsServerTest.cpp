// Change requests of a server dataset: sent to the labels-server stand-in, the descriptor follows the server's record.
#include "model/DataDescriptor.h"

#include "tests/model/CapturedLog.h"
#include "tests/network/RemoteProjectFixture.h"

#include <gtest/gtest.h>

#include <QJsonArray>

#include <functional>
#include <string>
#include <vector>

using namespace Ombrelix;
using namespace Ombrelix::Testing;

namespace {

// Adds a count of the project's change signals to the remote project, and lookups of tags by name
// on both sides: their index in the local tag system and their value in the server's record.
class DataDescriptorRequestsServerTest : public RemoteProjectTest
{
protected:
    void SetUp() override
    {
        RemoteProjectTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Connected after the base set-up, so that changes announced while the project is being
        // built are not counted.
        m_project->descriptorChanged.connect([this](DataDescriptor*) { ++m_changes; });
    }

    std::size_t tagIndex(QString const& name) const
    {
        std::vector<TagType> const& tags = m_project->tagSystem().tagTypes();
        for (std::size_t i = 0; i < tags.size(); ++i)
            if (tags[i].name == name)
                return i;
        // The failure is recorded but the test goes on, with an index one past the last tag.
        ADD_FAILURE() << "no tag " << name.toStdString();
        return tags.size();
    }

    /// The "value" the server record holds for the tag.
    QJsonValue serverTagValue(QString const& name) const
    {
        for (QJsonValue const tag : datasetRecord()["tags"].toArray())
            if (tag["name"].toString() == name)
                return tag["value"];
        // A missing tag gives a JSON null, which equals none of the values the tests expect.
        return {};
    }

    int m_changes = 0;
};

}    // namespace

TEST_F(DataDescriptorRequestsServerTest, AcceptedRequestsChangeTheServerAndTheDescriptorFollowsItsRecord)
{
    std::vector<std::string> const grouping{"P1|||Ann", "S7|||Thorax"};
    struct Case
    {
        char const* what;
        std::function<bool()> request;
        std::function<bool()> onServer;
    };
    // The cases run in turn on one dataset, and their changes add up to the record read at the
    // end. The grouping case also checks that width and modality survive, as grouping is only one
    // part of the metadata. The score is compared with double(0.1f), about 0.100000001, because
    // the float is widened for sending and no longer equals 0.1.
    Case const cases[] = {
        {"name", [&] { return m_descriptor->requestNameChange("Renamed"); }, [&] { return datasetRecord()["name"] == "Renamed"; }},
        {"comments", [&] { return m_descriptor->requestCommentsChange("check apex"); },
         [&] { return datasetRecord()["comments"] == "check apex"; }},
        {"read-only", [&] { return m_descriptor->requestReadOnlyChange(true); }, [&] { return datasetRecord()["readonly"] == true; }},
        {"grouping", [&] { return m_descriptor->requestGroupingChange(grouping); },
         [&] {
             QJsonObject const meta = datasetRecord()["meta_data"].toObject();
             return meta["grouping"] == QJsonArray{"P1|||Ann", "S7|||Thorax"} && meta["dimensions"]["width"] == 4 && meta["modality"] == "CT";
         }},
        {"bool tag", [&] { return m_descriptor->requestTagChange(tagIndex("reviewed"), TagValue::fromBool(true)); },
         [&] { return serverTagValue("reviewed") == true; }},
        {"enum tag, sent by the choice's name", [&] { return m_descriptor->requestTagChange(tagIndex("quality"), TagValue::fromEnum(1)); },
         [&] { return serverTagValue("quality") == "bad"; }},
        {"float tag, sent as a number", [&] { return m_descriptor->requestTagChange(tagIndex("score"), TagValue::fromFloat(0.1f)); },
         [&] { return serverTagValue("score") == double(0.1f); }},
    };
    for (Case const& c : cases)
    {
        EXPECT_TRUE(c.request()) << c.what;
        EXPECT_TRUE(c.onServer()) << c.what;
    }
    EXPECT_EQ(m_changes, 0) << "nothing changes before the server's record is read";
    EXPECT_EQ(m_descriptor->name, "case 0");
    EXPECT_TRUE(m_descriptor->areTagValuesDefault());

    // Reading the record back reverses the conversions: the name "bad" becomes choice 1 again, and
    // the widened score narrows to exactly 0.1f.
    m_descriptor->configureFromRemote(datasetRecord());
    EXPECT_EQ(m_descriptor->name, "Renamed");
    EXPECT_EQ(m_descriptor->comments, "check apex");
    EXPECT_TRUE(m_descriptor->readOnly);
    EXPECT_EQ(m_descriptor->imageMetadata.grouping, grouping);
    EXPECT_TRUE(m_descriptor->tagValues.getBool(tagIndex("reviewed")));
    EXPECT_EQ(m_descriptor->tagValues.getEnum(tagIndex("quality")), 1u);
    EXPECT_EQ(m_descriptor->tagValues.getFloat(tagIndex("score")), 0.1f);
}

TEST_F(DataDescriptorRequestsServerTest, UnchangedValuesAndRefusalsSendNothing)
{
    std::vector<TagType> tags = m_project->tagSystem().tagTypes();
    // The lock is set on a copy of the tag types, which then replaces the project's own. The
    // values tried below would otherwise be valid for this tag.
    tags[tagIndex("reviewed")].locked = true;
    ASSERT_TRUE(m_project->tagSystem().defineNewTags(tags));
    // Every change the server gets from here on fails: a request that returns true sent nothing.
    m_server.addFault({{"route", "/datasets/"}, {"method", "PUT"}, {"status", 500}});

    // These are the values the dataset already has: its first name, not read-only, choice 0 and
    // score 0.
    EXPECT_TRUE(m_descriptor->requestNameChange("case 0"));
    EXPECT_TRUE(m_descriptor->requestCommentsChange(m_descriptor->comments));
    EXPECT_TRUE(m_descriptor->requestReadOnlyChange(false));
    EXPECT_TRUE(m_descriptor->requestGroupingChange(m_descriptor->imageMetadata.grouping));
    EXPECT_TRUE(m_descriptor->requestTagChange(tagIndex("quality"), TagValue::fromEnum(0)));
    EXPECT_TRUE(m_descriptor->requestTagChange(tagIndex("score"), TagValue::fromFloat(0.0f)));

    // A request that was sent would return false here as well, because of the fault. What tells
    // the two apart is the change count at the end: a request refused by the server announces a
    // change, so zero means that these were stopped before sending.
    EXPECT_FALSE(m_descriptor->requestNameChange(""));
    EXPECT_FALSE(m_descriptor->requestTagChange(tagIndex("reviewed"), TagValue::fromBool(true))) << "locked";
    EXPECT_FALSE(m_descriptor->requestTagChange(tagIndex("quality"), TagValue::fromEnum(2))) << "no third choice";
    // The number of tags is the first index out of range.
    EXPECT_FALSE(m_descriptor->requestTagChange(tags.size(), TagValue::fromBool(true)));
    EXPECT_EQ(m_changes, 0);
}

TEST_F(DataDescriptorRequestsServerTest, RefusedRequestsLogTheirFieldAndChangeNothing)
{
    m_server.addFault({{"route", "/datasets/"}, {"method", "PUT"}, {"status", 403}});
    struct Case
    {
        std::function<bool()> request;
        char const* error;
    };
    Case const cases[] = {
        {[&] { return m_descriptor->requestNameChange("Renamed"); }, "Could not update dataset 'name'"},
        {[&] { return m_descriptor->requestCommentsChange("check apex"); }, "Could not update dataset 'comment'"},
        {[&] { return m_descriptor->requestTagChange(tagIndex("reviewed"), TagValue::fromBool(true)); }, "Could not update dataset 'tags'"},
        {[&] { return m_descriptor->requestGroupingChange({"P1|||Ann"}); }, "Could not update dataset 'grouping' metadata"},
        {[&] { return m_descriptor->requestReadOnlyChange(true); }, "Could not update dataset 'readonly'"},
    };
    for (Case const& c : cases)
    {
        // A new log for each case, so that a message left by an earlier case cannot satisfy this
        // one.
        TestSupport::CapturedLog log;
        EXPECT_FALSE(c.request()) << c.error;
        EXPECT_TRUE(log.contains(Log::Error, "", c.error)) << c.error;
    }
    // Each refusal announces the unchanged record once, so that what shows it drops the value it was given.
    EXPECT_EQ(m_changes, int(std::size(cases)));
    m_server.clearFaults();
    // The server's record and the descriptor are both checked, since a refused value could have
    // stayed behind on either side.
    QJsonObject const record = datasetRecord();
    EXPECT_EQ(record["name"], "case 0");
    EXPECT_EQ(record["readonly"], false);
    EXPECT_EQ(m_descriptor->name, "case 0");
    EXPECT_FALSE(m_descriptor->readOnly);
    EXPECT_TRUE(m_descriptor->areTagValuesDefault());
}
