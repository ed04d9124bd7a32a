// The undo tool's label-map history against the labels-server stand-in.
#include "model/DataSet.h"
#include "network/DatasetEndpoints.h"
#include "network/LayerDataEndpoints.h"
#include "network/ProjectEndpoints.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/IoAlgorithmRegistration.h"
#include "tests/network/RemoteProjectFixture.h"
#include "tests/support/ImageFixtures.h"
#include "tests/tools/gui/UndoTestSupport.h"
#include "tools/UndoAction.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Ombrelix;
using namespace Ombrelix::Testing;

namespace {

/// The dataset's 12 x 10 label map with one voxel of `value`.
std::unique_ptr<SharedImageSet> historyLabelMap(std::uint8_t value, Eigen::Vector3i const& size = {12, 10, 1})
{
    std::vector<std::uint8_t> values(std::size_t(size.prod()), 0);
    values[35] = value;
    auto labels = std::make_unique<SharedImageSet>(TestSupport::frame<std::uint8_t>(size, values));
    labels->setModality(Data::Modality::Label);
    return labels;
}

/// Three versions of the layer's label map (voxel 35 holding 1, 2 and 3), the dataset loaded with its lock and an
/// undo tool over it.
class LabelMapHistoryServerTest : public RemoteProjectTest
{
protected:
    static void SetUpTestSuite() { IO::registerIoAlgorithms(); }

    void SetUp() override
    {
        RemoteProjectTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The dataset's working copy over an image of its size (the stand-in keeps no real image for it).
        m_dataSet = DataSet::load(*m_descriptor, std::make_unique<SharedImageSet>(TestSupport::frame<std::uint8_t>({12, 10, 1})), {}, true);
        ASSERT_TRUE(m_dataSet);
        ASSERT_TRUE(Network::lockDataset(projectUrl(), m_datasetId.toStdString(), m_token, *m_provider));
        for (std::uint8_t value = 1; value <= 3; ++value)
            ASSERT_TRUE(m_descriptor->pixelwise(0)->saveLabelMap(*historyLabelMap(value), true, m_token, nullptr));

        // The undo files of a remote project are kept for the account the project is open as.
        auto const permissions = Network::getProjectPermissions(projectUrl(), *m_provider, nullptr);
        ASSERT_TRUE(permissions);
        m_project->permissions = *permissions;
        m_undo.project = m_project.get();
        m_page.reset(m_undo.ui(nullptr));
        m_undo.setBaseFolder(m_folder.path());
        m_undo.dataSet = m_dataSet.get();
        m_undo.dataSetChanged();
    }

    QJsonArray serverVersions() const
    {
        return serverJson(m_projectPath + "/datasets/" + m_datasetId.toStdString() + "/layers/" +
                          m_descriptor->pixelwise(0)->projectId().toStdString() + "?all_versions=true")
            .array();
    }
    std::uint8_t labelAt35() const { return static_cast<std::uint8_t const*>(m_dataSet->pixelwise(0)->labelMap->mem(0)->data())[35]; }

    std::unique_ptr<DataSet> m_dataSet;
    std::string const m_token = "TokenOfAna0123";
    QTemporaryDir m_folder;
    UndoAction m_undo;
    std::unique_ptr<QWidget> m_page;
};

class LabelMapHistoryLoggedServerTest : public LabelMapHistoryServerTest
{
protected:
    QStringList serverArguments() const override { return {"--log-requests"}; }
};

}    // namespace

// The server renames a version, but the connection ends before its answer: the server is read back, holds the new
// name, and the rename is not sent again.
TEST_F(LabelMapHistoryLoggedServerTest, ARenameWhoseAnswerIsLostIsSentOnce)
{
    m_undo.activate();
    QTableWidget* table = m_undo.historyTable();
    ASSERT_EQ(table->rowCount(), 3);
    m_server.addFault({{"route", "/layers/[^/?]+\\?version="}, {"method", "PUT"}, {"reset", "after"}, {"count", 1}});
    table->item(1, 2)->setText("checked");
    EXPECT_EQ(table->item(1, 2)->text(), "checked");
    EXPECT_EQ(m_server.loggedRequests().filter(QRegularExpression("\"PUT [^ ]+/layers/[^ ]+\\?version=2 ")).size(), 1);
    for (QJsonValue const& version : serverVersions())
        if (version.toObject().value("version").toInt() == 2)
        {
            EXPECT_EQ(version.toObject().value("name").toString(), "checked");
        }
}

// Newest first, numbered from 1; a click restores the version the row holds; editing a comment renames only it.
TEST_F(LabelMapHistoryServerTest, VersionsListNewestFirstRestoreAndRename)
{
    m_undo.activate();
    QTableWidget* table = m_undo.historyTable();
    ASSERT_TRUE(table);
    ASSERT_EQ(table->rowCount(), 3);
    EXPECT_EQ(table->item(0, 0)->text(), "1");
    EXPECT_EQ(table->item(2, 0)->text(), "3");
    EXPECT_FALSE(table->item(0, 1)->text().isEmpty());
    EXPECT_EQ(table->item(0, 0)->data(Qt::UserRole).toInt(), 3);
    QJsonArray const before = serverVersions();

    emit table->itemClicked(table->item(2, 0));
    EXPECT_EQ(labelAt35(), 1);
    EXPECT_EQ(m_undo.levelNames(0).back(), "Restore 3");

    table->item(1, 2)->setText("checked");
    QJsonArray const after = serverVersions();
    ASSERT_EQ(after.size(), 3);
    for (int i = 0; i < 3; ++i)
    {
        QJsonObject const version = after.at(i).toObject();
        if (version.value("version").toInt() == 2)
            EXPECT_EQ(version.value("name").toString(), "checked");
        else
            EXPECT_EQ(version.value("name"), before.at(i).toObject().value("name")) << "filling the table renamed nothing";
    }

    std::size_t const levels = m_undo.levelNames(0).size();
    emit table->itemClicked(table->item(1, 2));
    EXPECT_EQ(m_undo.levelNames(0).size(), levels) << "a comment cell only opens the editor";
}

// A stored version of another size is refused by the working data and said so in the log; nothing is recorded.
TEST_F(LabelMapHistoryServerTest, VersionThatDoesNotFitTheImageIsRefused)
{
    ASSERT_TRUE(m_descriptor->pixelwise(0)->saveLabelMap(*historyLabelMap(4, {6, 5, 1}), true, m_token, nullptr));
    m_undo.activate();
    ASSERT_EQ(m_undo.historyTable()->rowCount(), 4);
    std::size_t const levels = m_undo.levelNames(0).size();
    EXPECT_FALSE(m_undo.restorelabelMapVersion(4));
    emit m_undo.historyTable()->itemClicked(m_undo.historyTable()->item(0, 0));
    EXPECT_EQ(m_undo.levelNames(0).size(), levels);
    EXPECT_EQ(labelAt35(), 0);
}

// The server failing each request in turn: the list shows nothing (failure or non-JSON answer), a restore leaves the
// labels and records no level, a refused rename puts the server's comment back; every failure is logged.
TEST_F(LabelMapHistoryServerTest, FailedRequestsAreLoggedAndChangeNothing)
{
    std::string const layer = "/layers/[^/?]+";
    LogCapture log(Log::Warning);

    for (QJsonObject const& fault : {QJsonObject{{"status", 500}}, QJsonObject{{"status", 200}, {"body", "<html>busy</html>"}, {"content_type", "text/html"}}})
    {
        QJsonObject rule = fault;
        rule.insert("route", QString::fromStdString(layer + "\\?all_versions=true$"));
        rule.insert("method", "GET");
        m_server.addFault(rule);
        m_undo.activate();
        EXPECT_EQ(m_undo.historyTable()->rowCount(), 0) << fault.value("status").toInt();
        m_server.clearFaults();
    }
    EXPECT_TRUE(log.contains("Could not retrieve the label-map history from the server (HTTP 500)"));

    m_undo.activate();
    QTableWidget* table = m_undo.historyTable();
    ASSERT_EQ(table->rowCount(), 3);
    std::size_t const levels = m_undo.levelNames(0).size();

    m_server.addFault({{"route", QString::fromStdString(layer + "/download\\?version=")}, {"method", "GET"}, {"status", 500}});
    emit table->itemClicked(table->item(2, 0));
    EXPECT_EQ(labelAt35(), 0);
    EXPECT_EQ(m_undo.levelNames(0).size(), levels);
    EXPECT_TRUE(log.contains("Could not retrieve specific version of labelmap from server"));

    m_server.addFault({{"route", QString::fromStdString(layer + "\\?version=")}, {"method", "PUT"}, {"status", 500}});
    QString const stored = table->item(1, 2)->text();
    table->item(1, 2)->setText("checked");
    EXPECT_EQ(table->item(1, 2)->text(), stored);
    EXPECT_TRUE(log.contains("Could not update labelmap comment"));
    m_server.clearFaults();
    for (QJsonValue const& version : serverVersions())
        EXPECT_NE(version.toObject().value("name").toString(), "checked");
}

// The program ended with a stroke on version 3 that the undo tool keeps on disk; meanwhile another save of ana's own
// made version 4. At the next opening the restored stroke counts as made on version 3, so its save tells that she
// saved version 4 herself and, restored into that version, keeps both: the other's voxel and the restored stroke.
TEST_F(LabelMapHistoryServerTest, ACrashRestoreOverANewerVersionAsksAndKeepsBoth)
{
    ASSERT_TRUE(m_dataSet->pixelwise(0)->setLabelMap(*historyLabelMap(3)));
    static_cast<std::uint8_t*>(m_dataSet->pixelwise(0)->labelMap->mem(0)->data())[50] = 1;
    m_dataSet->pixelwise(0)->labelMap->get(0)->setDirtyMem();
    m_dataSet->pixelwise(0)->incrementDataTimestamp();
    m_undo.recordUndoLevel("Paint", {}, 0);
    // The program ends with the edit unsaved: its undo files stay, its folder lock goes.
    m_undo.dataSet = nullptr;
    m_undo.dataSetChanged();
    m_dataSet.reset();
    // Version 4 comes from ana's other session, not through this window's record of the layer.
    Filesystem::Url const layerUrl(m_server.url() + m_projectPath + "/datasets/" + m_datasetId.toStdString() + "/layers/" +
                                   m_descriptor->pixelwise(0)->projectId().toStdString());
    ASSERT_TRUE(Network::saveLabelMap(layerUrl, *historyLabelMap(2), true, m_project->settings.revision, m_token, *m_provider, nullptr));
    ASSERT_TRUE(Network::unlockDataset(projectUrl(), m_datasetId.toStdString(), m_token, *m_provider));

    auto newest = m_descriptor->pixelwise(0)->loadLabelMap(nullptr);
    ASSERT_TRUE(newest && *newest);
    std::vector<std::unique_ptr<SharedImageSet>> stored;
    stored.push_back(std::move(*newest));
    std::unique_ptr<DataSet> reopened =
        DataSet::load(*m_descriptor, std::make_unique<SharedImageSet>(TestSupport::frame<std::uint8_t>({12, 10, 1})), std::move(stored), true);
    ASSERT_TRUE(reopened);
    reopened->tryToLock();
    ASSERT_TRUE(reopened->hasLock());
    UndoAction undo;
    undo.project = m_project.get();
    std::unique_ptr<QWidget> page(undo.ui(nullptr));
    undo.setBaseFolder(m_folder.path());
    {
        TestSupport::RestoreAnswer restore("Restore");
        undo.dataSet = reopened.get();
        undo.dataSetChanged();
        ASSERT_EQ(restore.asked, 1);
    }
    auto const* labels = static_cast<std::uint8_t const*>(reopened->pixelwise(0)->labelMap->mem(0)->data());
    EXPECT_EQ(labels[50], 1) << "the stroke is restored";
    EXPECT_EQ(labels[35], 3) << "on the version it was made on";

    std::vector<std::string> asked;
    m_project->setNewerVersionCallback([&](std::string const& message) {
        asked.push_back(message);
        return Project::NewerVersionChoice::RestoreIntoNewer;
    });
    auto const saved = reopened->save(nullptr);
    ASSERT_TRUE(saved) << saved.error();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(asked[0].find("You saved version 4 of the label map"), std::string::npos) << "ana's own version named as another's: " << asked[0];
    EXPECT_NE(asked[0].find("started from version 3"), std::string::npos) << asked[0];
    QJsonArray const versions = serverVersions();
    ASSERT_EQ(versions.size(), 5);
    auto const kept = m_descriptor->pixelwise(0)->loadLabelMapVersion(5, nullptr);
    ASSERT_TRUE(kept);
    auto const* both = static_cast<std::uint8_t const*>(kept->mem(0)->data());
    EXPECT_EQ(both[35], 2) << "the newer version's voxel";
    EXPECT_EQ(both[50], 1) << "the restored stroke";
    reopened->unlock();
}
