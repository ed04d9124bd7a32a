// Server events applied to an open remote project, without a server.
#include "model/DataDescriptor.h"
#include "model/DataSet.h"
#include "model/Project.h"
#include "sdk/image/SharedImageSet.h"
#include "tests/network/NetworkTestSupport.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

using namespace Ombrelix;
using namespace Ombrelix::Testing;

namespace {

QJsonObject json(char const* text)
{
    return QJsonDocument::fromJson(text).object();
}

/// A dataset record of the server.
QJsonObject datasetRecord(int id, QString const& name)
{
    return QJsonObject{{"id", id}, {"name", name}, {"comments", ""}, {"tags", QJsonArray()}, {"annotated_layers", QJsonArray()}};
}

class ProjectRemoteEventsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_project = std::make_unique<Project>(false, Project::Remote, nullptr);
        m_project->settings.path = "http://127.0.0.1:9/api/v1/projects/4";
        ASSERT_EQ(Project::fromJson(json(R"({"id": 4, "name": "Study", "revision": 1, "layers": [
            {"id": 21, "type": 0, "name": "Organs", "dadoru": [{"id": 1, "name": "Liver", "color": "#ff0000", "value": 1}]},
            {"id": 22, "type": 3, "name": "Points", "dadoru": [{"id": 7, "name": "Tip", "color": "#0000ff", "geometry": 0}]}],
            "tags": []})"),
                                    *m_project),
                  std::nullopt);
        m_project->latestEventTimestamp = 41;
        m_project->permissions.userId = 5;
        for (int id : {10, 11})
        {
            m_project->descriptors.push_back(DataDescriptor::fromRemoteDesc(*m_project, QString::number(id)));
            m_project->descriptors.back()->configureFromRemote(datasetRecord(id, "case " + QString::number(id)));
        }
        m_project->synchronizationLost.connect([this](std::string message) { m_messages.push_back(std::move(message)); });
        m_project->rightsChanged.connect([this](std::string message) { m_messages.push_back(std::move(message)); });
        m_project->descriptorChanged.connect([this](DataDescriptor*) { ++m_changes; });
        m_project->descriptorsAdded.connect([this] { ++m_added; });
    }

    /// Applies the next event of the stream.
    bool apply(QString const& type, QJsonValue const& data)
    {
        return m_project->applyRemoteEvent(m_project->latestEventTimestamp + 1, QJsonObject{{"type", type}, {"data", data}});
    }

    DataDescriptor* descriptor(char const* id) const { return m_project->findDescriptorFromID(id); }

    std::unique_ptr<Project> m_project;
    std::vector<std::string> m_messages;
    int m_changes = 0;
    int m_added = 0;
};

}    // namespace

TEST_F(ProjectRemoteEventsTest, OnlyTheNextEventOfARemoteProjectIsTaken)
{
    for (Project::Type type : {Project::Local, Project::InMemory})
    {
        Project other(false, type, nullptr);
        other.latestEventTimestamp = 41;
        EXPECT_FALSE(other.applyRemoteEvent(42, json(R"({"type": "10"})")));
        EXPECT_EQ(other.latestEventTimestamp, 41);
    }

    LogCapture const log;
    for (int refused : {41, 43, 40, -1})
    {
        EXPECT_FALSE(m_project->applyRemoteEvent(refused, json(R"({"type": "1", "data": {}})")));
        EXPECT_EQ(m_project->latestEventTimestamp, 41);
    }
    EXPECT_TRUE(log.contains("Tried to apply event out-of-order, skipping. Expected 42 but got 43"));
    EXPECT_TRUE(m_project->applyRemoteEvent(42, json(R"({"type": "1", "data": {}})")));
    EXPECT_EQ(m_project->latestEventTimestamp, 42);
    EXPECT_FALSE(m_project->applyRemoteEvent(42, json(R"({"type": "1", "data": {}})")));
    EXPECT_TRUE(m_messages.empty());
}

TEST_F(ProjectRemoteEventsTest, UnknownTypesAreConsumedAndReported)
{
    for (char const* event : {R"({"type": "11"})", R"({"type": 1, "data": {}})", R"({"data": 10})"})
    {
        SCOPED_TRACE(event);
        LogCapture const log;
        int const before = m_project->latestEventTimestamp;
        EXPECT_FALSE(m_project->applyRemoteEvent(before + 1, json(event)));
        EXPECT_EQ(m_project->latestEventTimestamp, before + 1);
        EXPECT_EQ(log.lines(Log::Warning).size(), 2u);
        EXPECT_EQ(m_messages.back(), "An unhandled event has occured, and the data shown is no longer synchronized to the server.");
    }
}

TEST_F(ProjectRemoteEventsTest, ProjectRightsAndExistenceAreOnlyReported)
{
    struct Case
    {
        char const* type;
        char const* data;
        std::vector<std::string> messages;
    };
    // Without a server the new configuration cannot be read, and the window says so.
    std::string const configuration =
        "The project configuration has been changed on the server, and this window cannot follow it: its new configuration could not be read from the "
        "server (no answer: the server could not be reached or the connection broke).";
    // Nor can the new rights, which the window says in words of its own.
    std::string const rights = "Your rights in this project changed on the server, but they could not be read again (the server did not answer).";
    Case const cases[] = {
        {"1", "{}", {}},
        {"1", R"({"added_tags": [], "deleted_tags": [], "changed_tags": [], "added_layers": [], "deleted_layers": [], "changed_layers": []})", {}},
        {"1", R"({"changed_layers": [21]})", {configuration}},
        {"1", R"({"deleted_tags": [3]})", {configuration}},
        {"12", R"({"user_id": 5, "project_id": 4})", {rights}},
        {"12", R"({"user_id": 6, "project_id": 4})", {}},
        {"12", R"({"user_id": 5, "project_id": 3})", {}},
        {"12", R"({"project_id": 4})", {}},
        {"10", "null", {"The project has been deleted on the server."}},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(std::string(c.type) + " " + c.data);
        m_messages.clear();
        EXPECT_TRUE(apply(c.type, QJsonDocument::fromJson(QByteArray("[") + c.data + "]").array().at(0)));
        // The rights are read in the background: their message comes once the answer (here a refused connection) is back.
        TestSupport::eventually([&] { return m_messages.size() >= c.messages.size(); }, 10000);
        EXPECT_EQ(m_messages, c.messages);
    }
    EXPECT_EQ(m_project->descriptors.size(), 2u);

    // A user id that the server never gave matches nobody.
    m_project->permissions.userId = -1;
    m_messages.clear();
    EXPECT_TRUE(apply("12", json(R"({"user_id": -1, "project_id": 4})")));
    EXPECT_TRUE(m_messages.empty());
}

TEST_F(ProjectRemoteEventsTest, AddedAndChangedDatasetsAreFilledWholeOrNotAtAll)
{
    EXPECT_TRUE(apply("2", datasetRecord(12, "new")));
    ASSERT_EQ(m_project->descriptors.size(), 3u);
    EXPECT_EQ(m_project->descriptors.back()->id, "12");
    EXPECT_EQ(m_project->descriptors.back()->name, "new");
    EXPECT_EQ(m_added, 1);

    LogCapture const log;
    QJsonObject unreadable = datasetRecord(13, "half");
    unreadable.insert("annotated_layers", "not a list");
    EXPECT_FALSE(apply("2", datasetRecord(12, "again")));
    EXPECT_TRUE(log.contains("A dataset with that ID already exists"));
    EXPECT_FALSE(apply("2", unreadable));
    EXPECT_TRUE(log.contains("Error when update descriptor: "));
    EXPECT_EQ(m_project->descriptors.size(), 3u);
    EXPECT_EQ(descriptor("13"), nullptr);
    EXPECT_EQ(m_added, 1);
    EXPECT_EQ(m_project->latestEventTimestamp, 44);

    // A record that fails part-way (its grouping, after the modality) leaves the dataset as it was.
    QJsonObject changed = datasetRecord(10, "renamed");
    changed.insert("meta_data", QJsonObject{{"modality", "MR"}, {"dimensions", QJsonObject{{"width", 7}}}, {"grouping", QJsonArray{1}}});
    std::int32_t const modality = descriptor("10")->imageMetadata.modality;
    EXPECT_FALSE(apply("3", changed));
    EXPECT_EQ(descriptor("10")->name, "case 10");
    EXPECT_EQ(descriptor("10")->imageMetadata.modality, modality);
    EXPECT_EQ(descriptor("10")->imageMetadata.width, 0);
    unreadable = datasetRecord(10, "renamed");
    unreadable.insert("readonly", "yes");
    EXPECT_FALSE(apply("3", unreadable));
    EXPECT_FALSE(apply("3", datasetRecord(99, "unknown")));
    EXPECT_TRUE(log.contains("No known datasets with that ID"));

    int const changes = m_changes;
    EXPECT_TRUE(apply("3", datasetRecord(11, "renamed")));
    EXPECT_EQ(descriptor("11")->name, "renamed");
    EXPECT_EQ(m_changes, changes + 1);
}

TEST_F(ProjectRemoteEventsTest, LayerLockAndThumbnailEventsFollowTheDataset)
{
    std::vector<std::string> labelMaps;
    std::vector<std::string> thumbnails;
    m_project->labelMapChanged.connect([&](DataDescriptor const* d, QString const& layer) { labelMaps.push_back(d->id.toStdString() + "/" + layer.toStdString()); });
    m_project->thumbnailChanged.connect([&](DataDescriptor const* d) { thumbnails.push_back(d->id.toStdString()); });
    DataDescriptor const& dataset = *descriptor("11");

    struct Case
    {
        char const* type;
        char const* data;
        bool applied;
        char const* logged;
    };
    Case const cases[] = {
        {"6", R"({"dataset_id": 11, "layer_id": 21, "is_empty": false})", true, nullptr},
        {"6", R"({"dataset_id": 11, "layer_id": 21, "is_empty": 0})", false, "Invalid event data"},
        {"6", R"({"dataset_id": 11, "layer_id": 21, "is_empty": "false"})", false, "Invalid event data"},
        {"6", R"({"layer_id": 21, "is_empty": true})", false, "Invalid event data"},
        {"6", R"({"dataset_id": 11, "is_empty": true})", false, "Invalid event data"},
        {"6", R"({"dataset_id": 12, "layer_id": 21, "is_empty": true})", false, "Unknown dataset"},
        {"6", R"({"dataset_id": 11, "layer_id": 22, "is_empty": true})", false, "Unknown layer"},
        {"9", R"({"dataset_id": 11, "layer_id": 22, "annotations": [{"label_id": 7}]})", true, nullptr},
        {"9", R"({"dataset_id": 11, "annotations": []})", false, "Unknown layer"},
        {"9", R"({"dataset_id": 99, "layer_id": 22, "annotations": []})", false, "Unknown dataset"},
        {"7", "11", true, nullptr},
        {"7", "null", false, "Invalid event data"},
        {"8", "99", false, "Unknown dataset"},
        {"5", "11", true, nullptr},
        {"5", "99", false, "Invalid dataset id"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(std::string(c.type) + " " + c.data);
        LogCapture const log;
        EXPECT_EQ(apply(c.type, QJsonDocument::fromJson(QByteArray("[") + c.data + "]").array().at(0)), c.applied);
        if (c.logged)
        {
            EXPECT_TRUE(log.contains(c.logged));
        }
    }
    EXPECT_TRUE(dataset.pixelwise(0)->hasData());
    EXPECT_TRUE(dataset.geometricAnnotations(0)->hasData());
    EXPECT_TRUE(dataset.lockedByOtherUser);
    EXPECT_EQ(labelMaps, std::vector<std::string>{"11/21"});
    EXPECT_EQ(thumbnails, std::vector<std::string>{"11"});

    // Clearing: the label-map signal comes every time, the change signal only when the flag moves.
    int const changes = m_changes;
    EXPECT_TRUE(apply("6", json(R"({"dataset_id": 11, "layer_id": 21, "is_empty": true})")));
    EXPECT_TRUE(apply("6", json(R"({"dataset_id": 11, "layer_id": 21, "is_empty": true})")));
    EXPECT_TRUE(apply("9", json(R"({"dataset_id": 11, "layer_id": 22, "annotations": []})")));
    EXPECT_TRUE(apply("8", 11));
    EXPECT_FALSE(dataset.pixelwise(0)->hasData());
    EXPECT_FALSE(dataset.geometricAnnotations(0)->hasData());
    EXPECT_FALSE(dataset.lockedByOtherUser);
    EXPECT_EQ(labelMaps.size(), 3u);
    EXPECT_EQ(m_changes, changes + 3);
}

TEST_F(ProjectRemoteEventsTest, DeletedDatasetsLeaveTheListAndTheOpenOneAsksAboutItsEdits)
{
    std::vector<std::string> order;
    m_project->dataSetAboutToBeUnloaded.connect([&](DataSet&) { order.push_back("unloaded"); });
    m_project->descriptorAboutToBeRemoved.connect([&](DataDescriptor const* d) { order.push_back("removing " + d->id.toStdString()); });
    m_project->descriptorsRemoved.connect([&] { order.push_back("removed"); });

    LogCapture const log(Log::Error);
    EXPECT_FALSE(apply("4", 99));
    EXPECT_FALSE(apply("4", "10"));
    EXPECT_TRUE(log.lines(Log::Error).empty());
    EXPECT_TRUE(apply("4", 10));
    EXPECT_EQ(order, (std::vector<std::string>{"removing 10", "removed"}));
    ASSERT_EQ(m_project->descriptors.size(), 1u);
    EXPECT_EQ(descriptor("10"), nullptr);

    // The open dataset, with an edited label map: the user keeps the edits in a file; the first choice fails.
    auto image = std::make_unique<SharedImageSet>();
    image->add(TestSupport::frame<short>(Eigen::Vector3i(4, 3, 1)));
    ASSERT_TRUE(m_project->setCurrentDataSet(DataSet::load(*descriptor("11"), std::move(image), {}, true)));
    ASSERT_TRUE(m_project->currentDataSet);
    m_project->currentDataSet->pixelwise(0)->incrementDataTimestamp();
    QTemporaryDir const folder;
    std::string const kept = folder.filePath("kept.oxf").toStdString();
    std::vector<std::string> asked;
    m_project->setDeletedDataSetCallback([&](std::string const& message, bool hasEdits) -> std::optional<std::string> {
        EXPECT_TRUE(hasEdits);
        asked.push_back(message);
        return asked.size() == 1 ? folder.filePath("missing/folder/kept.oxf").toStdString() : kept;
    });
    order.clear();
    EXPECT_TRUE(apply("4", 11));
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], "The dataset \"case 11\" has been deleted on the server. Its unsaved changes can still be kept in a local file.");
    EXPECT_NE(asked[1].find("could not be written"), std::string::npos);
    EXPECT_TRUE(QFileInfo(QString::fromStdString(kept)).size() > 0);
    EXPECT_EQ(order, (std::vector<std::string>{"unloaded", "removing 11", "removed"}));
    EXPECT_EQ(m_project->currentDataSet, nullptr);
    EXPECT_TRUE(m_project->descriptors.empty());
}

TEST_F(ProjectRemoteEventsTest, DatasetsAddedBesideTheEventsAreFound)
{
    EXPECT_TRUE(apply("5", 10));
    m_project->descriptors.push_back(DataDescriptor::fromRemoteDesc(*m_project, "30"));
    EXPECT_TRUE(apply("7", 30));
    EXPECT_TRUE(m_project->descriptors.back()->lockedByOtherUser);
    m_project->descriptors.erase(m_project->descriptors.begin());
    EXPECT_FALSE(apply("7", 10));
    EXPECT_TRUE(apply("7", 11));
}
