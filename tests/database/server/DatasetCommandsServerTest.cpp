// The Database screen's value commands on a remote project: what they send is on the labels-server stand-in, where
// another client reads it.
#include "database/DatasetCommands.h"

#include "model/ProjectSortFilter.h"
#include "tests/network/RemoteProjectFixture.h"
#include "tests/support/RecordedDialogs.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace Ombrelix::Testing {
namespace {

class DatasetCommandsServerTest : public RemoteProjectTest
{
protected:
    QJsonValue serverTagValue(QString const& name) const
    {
        for (QJsonValue const tag : datasetRecord()["tags"].toArray())
            if (tag["name"].toString() == name)
                return tag["value"];
        return {};
    }

    std::size_t tagIndex(QString const& name) const { return m_project->tagSystem().tagIndexByName(name).value_or(0); }
};

TEST_F(DatasetCommandsServerTest, TagAndReadOnlyCommandsReachTheServerForOtherClients)
{
    ProjectSortFilter list(*m_project);
    list.setSelection({m_descriptor});
    Database::DatasetCommands const commands(*m_project, list, nullptr);

    commands.setTag(tagIndex("reviewed"), TagValue::fromBool(true));
    commands.setTag(tagIndex("score"), TagValue::fromFloat(0.25f));
    commands.setReadOnly(true);

    EXPECT_EQ(serverTagValue("reviewed"), true);
    EXPECT_EQ(serverTagValue("score"), 0.25);
    EXPECT_EQ(datasetRecord()["readonly"], true);

    // This client follows the server's record as the event stream delivers it.
    m_descriptor->configureFromRemote(datasetRecord());
    EXPECT_TRUE(m_descriptor->readOnly);
    EXPECT_EQ(m_descriptor->tagValues.getFloat(tagIndex("score")), 0.25f);

    commands.setReadOnly(false);
    EXPECT_EQ(datasetRecord()["readonly"], false);
}

// Ben edits the dataset Ana deletes: her question says so before, and the server's refusal is told after.
TEST_F(DatasetCommandsServerTest, DeletingADatasetAnotherUserEditsSaysSoBeforeAndAfter)
{
    m_server.runScript("assert client('ana').put('" + m_projectPath + "/permissions/ben', {'can_annotate': True}).status in (200, 204)\n"
                       "assert client('ben').put('" + m_projectPath + "/datasets/" + m_datasetId.toStdString() + "/lock/BenToken000001').status == 200\n");
    m_descriptor->refreshLockHolder();
    ProjectSortFilter list(*m_project);
    list.setSelection({m_descriptor});
    Database::DatasetCommands const commands(*m_project, list, nullptr);

    TestSupport::RecordedDialogs const dialogs(QMessageBox::Yes);
    commands.deleteSelection();
    std::vector<QString> const seen = dialogs.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[0].indexOf("Being edited, and kept by the server until it is closed: <b>" + m_descriptor->name + "</b> (Locked by ben since "), -1)
        << seen[0].toStdString();
    EXPECT_EQ(seen[1], "Delete data: The server did not delete these datasets:\n" + m_descriptor->name + ": someone is editing it.");
    EXPECT_EQ(datasetRecord()["id"].toInt(), m_datasetId.toInt()) << "the dataset is still there";
}

}    // namespace
}    // namespace Ombrelix::Testing
