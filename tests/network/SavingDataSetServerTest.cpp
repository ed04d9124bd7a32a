// Saves of an open remote dataset that wait for the server while the window goes on: what the window does meanwhile
// (another dataset asked for, the lock running out and taken back, another user holding the lock) leaves the save
// whole, stores each label map once, and sends nothing without the dataset's lock.
#include "files/Saving.h"
#include "model/DataDescriptor.h"
#include "model/DataSet.h"
#include "model/Project.h"
#include "tests/network/ServerFixture.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/RecordedDialogs.h"

#include "sdk/image/SharedImageSet.h"
#include "sdk/io/IoAlgorithmRegistration.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace Ombrelix;
using namespace Ombrelix::Testing;

namespace {

/// Paints every voxel of the first frame of the dataset's first label map with `value`: strokes not yet saved.
void paint(DataSet& working, std::uint8_t value)
{
    DataSet::PixelwiseData& layer = *working.pixelwise(0);
    auto* const painted = layer.labelMap->mem(0)->typed<std::uint8_t>();
    ASSERT_NE(painted, nullptr);
    for (std::size_t i = 0; i < painted->elementCount(); ++i)
        (*painted)[i] = value;
    layer.labelMap->get(0)->setDirtyMem();
    layer.refreshFlagsByHistogram();
    layer.incrementDataTimestamp();
}

class SavingDataSetServerTest : public LabelsServerTest
{
protected:
    static void SetUpTestSuite() { IO::registerIoAlgorithms(); }
    QStringList serverArguments() const override { return {"--log-requests"}; }

    void SetUp() override
    {
        LabelsServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(createProject());
    }

    /// A new project of ana's, in which ben may annotate, with two datasets of a real 6 x 5 x 2 image (which the
    /// clients can open), opened by ana in place of the one before.
    void createProject()
    {
        QJsonObject const created = m_server.createProject("ana", "Saves", 0);
        m_projectPath = "/api/v1/projects/" + std::to_string(created.value("project").toInt());
        m_server.runScript("assert client('ana').put('" + m_projectPath + "/permissions/ben', {'can_annotate': True}).status in (200, 204)\nresult = {}");
        QTemporaryDir folder;
        QString const image = folder.filePath("image.oxf");
        SharedImageSet volume;
        volume.add(TestSupport::frame<std::uint8_t>(Eigen::Vector3i(6, 5, 2), {}, Eigen::Vector3d(1.0, 1.0, 2.0)));
        ASSERT_TRUE(IO::saveSharedImageSetToOxf(volume, image, false, nullptr));
        m_server.runScript("c = client('ana')\ndata = open(r'" + image.toStdString() + "', 'rb').read()\nfor name in ('first', 'second'):\n"
                           "    assert c.send_multipart('POST', '" + m_projectPath + "/datasets', upload_parts(name, data=data)).status == 201\n"
                           "result = {}");
        m_ana = open("ana", "secret-a");
        ASSERT_TRUE(m_ana);
        ASSERT_EQ(m_ana->descriptors.size(), 2u);
        m_failureQuestions.clear();
        m_newerVersionQuestions.clear();
    }

    /// The project as `user` sees it, with its failure questions answered `m_failureAnswer` and recorded.
    std::unique_ptr<Project> open(std::string const& user, std::string const& password)
    {
        auto project = Project::loadRemoteProject(m_server.url() + m_projectPath, m_server.login(user, password), nullptr);
        if (!project)
            return nullptr;
        project->setFailureCallback([this](std::string const& question) {
            m_failureQuestions.push_back(question);
            return std::tuple<Project::FailureAction, std::string>(m_failureAnswer, m_exportFile.filePath("kept.oxf").toStdString());
        });
        project->setNewerVersionCallback([this](std::string const& message) {
            m_newerVersionQuestions.push_back(message);
            return Project::NewerVersionChoice::RestoreIntoNewer;
        });
        return project;
    }

    /// The versions of the first layer's label map of dataset `index` the server keeps: {creator, first voxel}.
    std::vector<std::pair<std::string, int>> storedVersions(std::size_t index) const
    {
        DataDescriptor const& dataset = *m_ana->descriptors.at(index);
        std::string const layer = m_projectPath + "/datasets/" + dataset.id.toStdString() + "/layers/" + dataset.pixelwise(0)->projectId().toStdString();
        QJsonArray const versions = m_server
                                        .runScript("c = client('ana')\nresult = {'v': []}\nfor v in sorted(c.get('" + layer +
                                                   "?all_versions=true').json(), key=lambda x: x['version']):\n"
                                                   "    result['v'].append(v['creator']['name'])\n")
                                        .value("v")
                                        .toArray();
        std::vector<std::pair<std::string, int>> stored;
        for (int version = 1; version <= versions.size(); ++version)
        {
            auto const labels = dataset.pixelwise(0)->loadLabelMapVersion(version, nullptr);
            stored.emplace_back(versions.at(version - 1).toString().toStdString(),
                                labels ? int(labels->mem(0)->typed<std::uint8_t>()->pointer()[0]) : -1);
        }
        return stored;
    }

    /// How many logged requests match `pattern` (a regular expression over "METHOD /path HTTP/1.1").
    int requestsMatching(QString const& pattern)
    {
        return int(m_server.loggedRequests().filter(QRegularExpression(pattern)).size());
    }

    std::string m_projectPath;
    std::unique_ptr<Project> m_ana;
    Project::FailureAction m_failureAnswer = Project::Discard;
    QTemporaryDir m_exportFile;
    std::vector<std::string> m_failureQuestions;
    std::vector<std::string> m_newerVersionQuestions;
    TestSupport::RecordedDialogs m_dialogs;
};

}    // namespace

// While ana's save waits for the server, the window asks for the other dataset (a double click on its tile, a reload
// of the labels): the saving dataset stays open until the save has ended, the switch says why it did not happen, and
// the label map is stored once. Before, the switch saved the same edits a second time and destroyed the dataset under
// the waiting save, which then wrote its answer into freed layers.
TEST_F(SavingDataSetServerTest, AnotherDatasetAskedForWhileASaveWaitsLeavesTheSavingOneInPlace)
{
    Project& ana = *m_ana;
    auto loaded = ana.loadDataSet(*ana.descriptors[0], nullptr);
    ASSERT_TRUE(loaded) << loaded.error();
    DataSet* const saving = *loaded;
    ASSERT_TRUE(saving->hasLock());
    ASSERT_NO_FATAL_FAILURE(paint(*saving, 1));

    bool inSave = false;
    bool askedWhileSaving = false;
    bool unloadedWhileSaving = false;
    std::shared_ptr<SignalConnection> const unloading =
        ana.dataSetAboutToBeUnloaded.connect([&](DataSet& unloaded) { unloadedWhileSaving = unloadedWhileSaving || (inSave && &unloaded == saving); });
    m_server.addFault(QJsonObject{{"route", "/layers/[0-9]+$"}, {"method", "POST"}, {"hold", 2}, {"count", 1}});
    QTimer::singleShot(0, [&] {
        askedWhileSaving = inSave;
        ana.switchDataSetWithProgress(*ana.descriptors[1], nullptr);
    });
    inSave = true;
    auto const saved = saving->save(nullptr);
    inSave = false;
    unloading->disconnect();

    EXPECT_TRUE(askedWhileSaving) << "the other dataset was not asked for while the save waited";
    EXPECT_FALSE(unloadedWhileSaving) << "the dataset was unloaded under its waiting save";
    ASSERT_EQ(ana.currentDataSet.get(), saving);
    EXPECT_TRUE(saved) << saved.error();
    EXPECT_FALSE(saving->hasUnsavedLayerEdits());
    ASSERT_EQ(m_dialogs.seen().size(), 1u);
    EXPECT_TRUE(m_dialogs.seen()[0].contains("is still being saved")) << m_dialogs.seen()[0].toStdString();
    EXPECT_EQ(storedVersions(0), (std::vector<std::pair<std::string, int>>{{"ana", 1}})) << "the label map was not stored once";

    // Once the save has ended, the other dataset opens.
    ana.switchDataSetWithProgress(*ana.descriptors[1], nullptr);
    ASSERT_TRUE(ana.currentDataSet);
    EXPECT_EQ(&ana.currentDataSet->descriptor, ana.descriptors[1].get());
}

// Ana's first save of the label map reaches the server, but this window does not learn it at once: the answer is held
// while her lock runs out and is taken back, or it is lost and the server cannot be asked either (the edits stay on
// screen unsaved, exported to a file). The version is hers, made in this very window: the next save (switching away,
// after a further stroke or none) neither offers it as another window's nor stores the same labels a second time.
TEST_F(SavingDataSetServerTest, ThisWindowsOwnSaveIsNotOfferedAsAnotherWindowsWhateverTheLockDidMeanwhile)
{
    struct Case
    {
        char const* what;
        bool answerLost;
        bool strokeAfterwards;
        std::vector<std::pair<std::string, int>> stored;
    };
    Case const cases[] = {
        {"answer held while the lock ran out and was taken back, then a stroke", false, true, {{"ana", 1}, {"ana", 2}}},
        {"answer lost and the server not asked", true, false, {{"ana", 1}}},
        {"answer lost and the server not asked, then a stroke", true, true, {{"ana", 1}, {"ana", 2}}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
    {
        Case const& c = cases[i];
        SCOPED_TRACE(c.what);
        if (i > 0)
        {
            ASSERT_NO_FATAL_FAILURE(createProject());
        }
        m_server.clearFaults();
        Project& ana = *m_ana;
        if (!c.answerLost)
            m_server.configure(QJsonObject{{"lock_duration", 2}});
        auto loaded = ana.loadDataSet(*ana.descriptors[0], nullptr);
        ASSERT_TRUE(loaded) << loaded.error();
        DataSet& working = **loaded;
        ASSERT_TRUE(working.hasLock());
        ASSERT_NO_FATAL_FAILURE(paint(working, 1));
        if (c.answerLost)
        {
            m_server.addFault(QJsonObject{{"route", "/layers/[0-9]+$"}, {"method", "POST"}, {"reset", "after"}, {"count", 1}});
            m_server.addFault(QJsonObject{{"route", "/layers/[0-9]+/download"}, {"status", 503}, {"count", 1}});
            m_failureAnswer = Project::Export;
            EXPECT_FALSE(working.save(nullptr));
            ASSERT_EQ(m_failureQuestions.size(), 1u);
            EXPECT_TRUE(m_failureQuestions[0].find("whether it stored them could not be found out") != std::string::npos) << m_failureQuestions[0];
            ASSERT_TRUE(working.hasUnsavedLayerEdits());
        }
        else
        {
            // The window's renewal comes while the answer is held, after the two-second lock has run out.
            m_server.addFault(QJsonObject{{"route", "/layers/[0-9]+$"}, {"method", "POST"}, {"hold", 5}, {"count", 1}});
            bool inSave = true;
            bool renewedWhileSaving = false;
            QTimer::singleShot(3500, [&] {
                renewedWhileSaving = inSave;
                working.refreshLock();
            });
            auto const saved = working.save(nullptr);
            inSave = false;
            EXPECT_TRUE(saved) << saved.error();
            EXPECT_TRUE(renewedWhileSaving);
            m_server.configure(QJsonObject{{"lock_duration", 180}});
            working.refreshLock();
        }
        m_failureAnswer = Project::Discard;
        if (c.strokeAfterwards)
        {
            ASSERT_NO_FATAL_FAILURE(paint(working, 2));
        }
        auto const switched = ana.loadDataSet(*ana.descriptors[1], nullptr);
        EXPECT_TRUE(switched) << switched.error();
        EXPECT_TRUE(m_newerVersionQuestions.empty()) << m_newerVersionQuestions.front();
        EXPECT_EQ(storedVersions(0), c.stored);
    }
}

// Ben holds the lock of the dataset in which ana has strokes (hers ran out and ben took it and saved). Ana's save
// sends nothing, neither the label map nor the dataset's thumbnail, and is not asked to restore into ben's version:
// it says who holds the lock. Once ben lets go, Retry takes the lock first and then restores into his version.
TEST_F(SavingDataSetServerTest, ASaveWithoutTheLockTakesItFirstAndSendsNothingWhileAnotherHoldsIt)
{
    Project& ana = *m_ana;
    auto anas = ana.loadDataSet(*ana.descriptors[0], nullptr);
    ASSERT_TRUE(anas) << anas.error();
    DataSet& working = **anas;
    ASSERT_NO_FATAL_FAILURE(paint(working, 1));
    working.unlock();
    ASSERT_FALSE(working.hasLock());

    std::unique_ptr<Project> ben = open("ben", "secret-b");
    ASSERT_TRUE(ben);
    auto bens = ben->loadDataSet(*ben->findDescriptorFromID(ana.descriptors[0]->id), nullptr);
    ASSERT_TRUE(bens) << bens.error();
    ASSERT_TRUE((*bens)->hasLock());
    ASSERT_NO_FATAL_FAILURE(paint(**bens, 2));
    ASSERT_TRUE((*bens)->save(nullptr));
    m_newerVersionQuestions.clear();
    m_failureQuestions.clear();

    working.thumbnailOutdated = true;
    int const uploadsBefore = requestsMatching("\"POST [^ ]+/layers/[0-9]+ ");
    int const thumbnailsBefore = requestsMatching("\"PUT [^ ]+/datasets/[0-9]+/thumbnail ");
    // Ana retries once while ben still holds the lock, then once after he has let go.
    int retries = 0;
    int uploadsWhileBenHeldIt = -1;
    int thumbnailsWhileBenHeldIt = -1;
    ana.setFailureCallback([&](std::string const& question) {
        m_failureQuestions.push_back(question);
        uploadsWhileBenHeldIt = requestsMatching("\"POST [^ ]+/layers/[0-9]+ ");
        thumbnailsWhileBenHeldIt = requestsMatching("\"PUT [^ ]+/datasets/[0-9]+/thumbnail ");
        if (++retries == 2)
            ben->currentDataSet->unlock();
        return std::tuple<Project::FailureAction, std::string>(retries <= 2 ? Project::Retry : Project::Discard, std::string());
    });
    auto const saved = working.save(nullptr);
    EXPECT_TRUE(saved) << saved.error();
    ASSERT_EQ(m_failureQuestions.size(), 2u);
    for (std::string const& question : m_failureQuestions)
        EXPECT_TRUE(question.find("the dataset is locked (Locked by ben since ") != std::string::npos) << question;
    EXPECT_EQ(uploadsWhileBenHeldIt, uploadsBefore) << "the label map went without the lock";
    EXPECT_EQ(thumbnailsWhileBenHeldIt, thumbnailsBefore) << "the thumbnail went without the lock";
    EXPECT_EQ(requestsMatching("\"PUT [^ ]+/datasets/[0-9]+/thumbnail "), thumbnailsBefore + 1) << "the thumbnail did not go with the lock";
    // Asked only once the lock was hers; restored into ben's version, her strokes replace his everywhere.
    EXPECT_EQ(m_newerVersionQuestions.size(), 1u);
    EXPECT_EQ(requestsMatching("\"POST [^ ]+/layers/[0-9]+ "), uploadsBefore + 1);
    EXPECT_EQ(storedVersions(0), (std::vector<std::pair<std::string, int>>{{"ben", 2}, {"ana", 1}}));
    EXPECT_TRUE(working.hasLock());
}
