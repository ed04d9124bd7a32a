// Copying a local project into a new project on the labels-server stand-in.
#include "model/DataDescriptor.h"
#include "model/Project.h"
#include "model/RemoteExportOptions.h"
#include "network/DatasetTransfer.h"
#include "network/ProjectEndpoints.h"
#include "network/Request.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/IoAlgorithmRegistration.h"
#include "tests/model/CapturedLog.h"
#include "tests/model/ProjectFolderFixture.h"
#include "tests/network/ServerFixture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <mutex>
#include <thread>

using namespace Ombrelix;
using namespace Ombrelix::Testing;
using namespace Ombrelix::ProjectFolderFixture;

namespace {

using Annotations = std::vector<std::vector<GeometricAnnotation>>;

std::unique_ptr<SharedImageSet> labelMap(std::uint8_t value, std::size_t at)
{
    std::vector<std::uint8_t> values(6 * 4, 0);
    values[at] = value;
    auto labels = std::make_unique<SharedImageSet>(TestSupport::frame<std::uint8_t>({6, 4, 1}, values));
    labels->setModality(Data::Modality::Label);
    return labels;
}

std::vector<std::uint8_t> labelValues(SharedImageSet const& labels) { return TestSupport::values<std::uint8_t>(*labels.mem(0)); }

/// The layers of ProjectFolder's project, tags of all three kinds, and datasets given data by the tests.
class ProjectCopyToRemoteServerTest : public LabelsServerTest
{
protected:
    static void SetUpTestSuite() { IO::registerIoAlgorithms(); }

    void SetUp() override
    {
        LabelsServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_ana = m_server.login("ana", "secret-a");
        ASSERT_TRUE(m_ana);
        m_local = std::make_unique<ProjectFolder>(m_folder.path());
        TagSystem& tags = m_local->project().tagSystem();
        ASSERT_TRUE(tags.appendNewBoolTag("reviewed", Qt::red));
        ASSERT_TRUE(tags.appendNewEnumTag("phase", Qt::green, {"arterial", "venous"}));
        ASSERT_TRUE(tags.appendNewFloatTag("score", Qt::blue));
    }

    Project& local() { return m_local->project(); }

    static void giveLabelMap(DataDescriptor& descriptor, std::size_t layer, SharedImageSet const& labels)
    {
        ASSERT_TRUE(descriptor.pixelwise(layer)->saveLabelMap(labels, true, "", nullptr));
    }

    Utils::Expected<std::pair<std::unique_ptr<Project>, std::string>> copy(std::optional<std::set<QString>> const& datasets = std::nullopt)
    {
        return local().copyToRemote(Filesystem::Url(m_server.url()), datasets, m_ana, nullptr);
    }

    std::unique_ptr<Project> reload(Project const& remote) const { return Project::loadRemoteProject(remote.settings.path.toStdString(), m_ana, nullptr); }

    static DataDescriptor* byName(Project const& project, QString const& name)
    {
        for (auto const& descriptor : project.descriptors)
            if (descriptor->name == name)
                return descriptor.get();
        return nullptr;
    }

    std::vector<short> imageValues(Project const& remote, DataDescriptor const& descriptor) const
    {
        auto image = Network::downloadOmbrelixFile(Filesystem::Url(remote.settings.path.toStdString() + "/datasets/" + descriptor.id.toStdString() + "/download"),
                                                   *m_ana, nullptr);
        return image && *image ? TestSupport::values<short>(*(*image)->mem(0)) : std::vector<short>{};
    }

    QTemporaryDir m_folder;
    std::unique_ptr<ProjectFolder> m_local;
    std::shared_ptr<Network::StaticAuthorizationProvider> m_ana;
};

}    // namespace

TEST_F(ProjectCopyToRemoteServerTest, ServerHoldsTheSameLayersTagsImagesLabelMapsAndAnnotations)
{
    DataDescriptor& first = m_local->addOwned("caseFirst01", "First case", 0);
    first.tagValues.setBool(0, true);
    first.tagValues.setEnum(1, 1);
    first.tagValues.setFloat(2, 2.5f);
    giveLabelMap(first, 0, *labelMap(2, 5));
    giveLabelMap(first, 1, *labelMap(7, 11));
    Annotations const annotations{{{0, Eigen::Vector3d(1.5, 2, 0)}, {1, Geometry::AlignedBox(Eigen::Vector3d(4, 3, 0), Eigen::Vector3d(1, 1, 0))}}};
    ASSERT_TRUE(first.geometricAnnotations(0)->saveAnnotations(annotations, true, "", nullptr));

    DataDescriptor& second = m_local->addOwned("caseSecond2", "Second case", 100);
    second.tagValues.setEnum(1, 0);
    second.tagValues.setFloat(2, -1.25f);
    giveLabelMap(second, 1, *labelMap(7, 0));

    auto copied = copy();
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_EQ(copied->second, "");
    Project const& remote = *copied->first;
    EXPECT_EQ(remote.type, Project::Remote);
    EXPECT_TRUE(remote.descriptors.empty()) << "the project as opened right after its creation";

    std::unique_ptr<Project> const loaded = reload(remote);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->settings.name, local().settings.name);
    ASSERT_EQ(loaded->pixelwiseLayers.size(), local().pixelwiseLayers.size());
    for (std::size_t i = 0; i < local().pixelwiseLayers.size(); ++i)
    {
        auto const& localLabels = local().pixelwiseLayers[i]->types();
        auto const& remoteLabels = loaded->pixelwiseLayers[i]->types();
        EXPECT_EQ(loaded->pixelwiseLayers[i]->name(), local().pixelwiseLayers[i]->name());
        ASSERT_EQ(remoteLabels.size(), localLabels.size()) << "Background is not doubled";
        for (std::size_t l = 0; l < localLabels.size(); ++l)
            EXPECT_TRUE(remoteLabels[l].name == localLabels[l].name && remoteLabels[l].value == localLabels[l].value) << localLabels[l].name.toStdString();
    }
    ASSERT_EQ(loaded->geometricAnnotationLayers.size(), 1u);
    auto const& localTypes = local().geometricAnnotationLayers[0]->types();
    auto const& remoteTypes = loaded->geometricAnnotationLayers[0]->types();
    ASSERT_EQ(remoteTypes.size(), localTypes.size());
    for (std::size_t t = 0; t < localTypes.size(); ++t)
        EXPECT_TRUE(remoteTypes[t].name == localTypes[t].name && remoteTypes[t].kind == localTypes[t].kind) << localTypes[t].name.toStdString();
    ASSERT_EQ(loaded->tagSystem().tagTypes().size(), 3u);
    for (std::size_t t = 0; t < 3; ++t)
    {
        TagType const& localTag = local().tagSystem().tagTypes()[t];
        TagType const& remoteTag = loaded->tagSystem().tagTypes()[t];
        EXPECT_TRUE(remoteTag.name == localTag.name && remoteTag.kind == localTag.kind) << localTag.name.toStdString();
        EXPECT_NE(remoteTag.id, localTag.id);
    }

    ASSERT_EQ(loaded->descriptors.size(), 2u);
    for (DataDescriptor const* original : {&first, &second})
    {
        SCOPED_TRACE(original->name.toStdString());
        DataDescriptor* const uploaded = byName(*loaded, original->name);
        ASSERT_TRUE(uploaded);
        EXPECT_EQ(uploaded->tagValues.getBool(0), original->tagValues.getBool(0));
        EXPECT_EQ(uploaded->tagValues.getEnumName(1).toStdString(), original->tagValues.getEnumName(1).toStdString());
        EXPECT_EQ(uploaded->tagValues.getFloat(2), original->tagValues.getFloat(2));
        EXPECT_EQ(imageValues(*loaded, *uploaded), TestSupport::values<short>(*original->loadImage(nullptr)->mem(0)));

        for (std::size_t layer = 0; layer < 2; ++layer)
        {
            EXPECT_EQ(uploaded->pixelwise(layer)->hasData(), original->pixelwise(layer)->hasData()) << "layer " << layer;
            if (!original->pixelwise(layer)->hasData())
                continue;
            auto const sent = original->pixelwise(layer)->loadLabelMap(nullptr);
            auto const stored = uploaded->pixelwise(layer)->loadLabelMap(nullptr);
            ASSERT_TRUE(stored && *stored) << "layer " << layer;
            EXPECT_EQ(labelValues(**stored), labelValues(**sent)) << "layer " << layer;
        }
        auto const storedAnnotations = uploaded->geometricAnnotations(0)->loadAnnotations(nullptr);
        ASSERT_TRUE(storedAnnotations && *storedAnnotations);
        Annotations const expected = original == &first ? annotations : Annotations(1);
        ASSERT_EQ(storedAnnotations->value().size(), expected.size());
        ASSERT_EQ(storedAnnotations->value()[0].size(), expected[0].size());
        for (std::size_t a = 0; a < expected[0].size(); ++a)
        {
            EXPECT_EQ(storedAnnotations->value()[0][a].type, expected[0][a].type);
            EXPECT_TRUE(storedAnnotations->value()[0][a].geometry == expected[0][a].geometry) << "annotation " << a;
        }
    }
    std::string const projectPath = remote.settings.path.toStdString().substr(m_server.url().size());
    QJsonObject const locks = m_server.runScript("result = {'held': len(client('ana').get('" + projectPath + "/locks').json())}");
    EXPECT_EQ(locks.value("held").toInt(-1), 0) << "every dataset lock is given back";
}

// What the server keeps of a record arrives with it (the read-only flag after the layers it would refuse); what it
// cannot keep is named.
TEST_F(ProjectCopyToRemoteServerTest, RecordFieldsArriveAndWhatTheServerCannotKeepIsNamed)
{
    DataDescriptor& locked = m_local->addOwned("lockedCase1", "Locked case", 0);
    locked.comments = "Check the kidney outline";
    locked.readOnly = true;
    locked.viewerMetadata.window2d = 345;
    locked.considerFrameAnnotated(0, true);
    giveLabelMap(locked, 0, *labelMap(2, 5));

    auto copied = copy();
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_EQ(copied->second, "The project was copied. The server keeps no dataset licences, no frames considered annotated and no links between "
                              "datasets, so these were not copied:\n- the frames marked \"Consider annotated, even if empty\" of 1 dataset\n");
    std::unique_ptr<Project> const loaded = reload(*copied->first);
    ASSERT_EQ(loaded->descriptors.size(), 1u);
    DataDescriptor const& uploaded = *loaded->descriptors[0];
    EXPECT_EQ(uploaded.comments, "Check the kidney outline");
    EXPECT_TRUE(uploaded.readOnly);
    EXPECT_EQ(uploaded.viewerMetadata.window2d, 345);
    EXPECT_TRUE(uploaded.pixelwise(0)->hasData());
}

// The Export screen's options go along with the copy: the server project keeps them in its metadata, beside what it
// kept there already, for every window that opens it.
TEST_F(ProjectCopyToRemoteServerTest, TheExportOptionsGoAlongIntoTheServerProject)
{
    Properties options;
    options.setParam("outputPath", std::string("/data/exports/liver"));
    options.addSubProperties("labelEncoding")->setParam("mode", 2);
    auto const copied = local().copyToRemote(Filesystem::Url(m_server.url()), std::set<QString>{}, m_ana, nullptr, &options);
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_EQ(copied->second, "");

    std::unique_ptr<Project> const opened = reload(*copied->first);
    std::optional<Properties> const kept = remoteExportOptions(*opened);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->require<std::string>("outputPath").valueOr(""), "/data/exports/liver");
    ASSERT_NE(kept->subProperties("labelEncoding"), nullptr);
    EXPECT_EQ(kept->subProperties("labelEncoding")->require<int>("mode").valueOr(0), 2);
    QJsonObject const metaData = Network::getProjectMetaData(Filesystem::Url(opened->settings.path.toStdString()), *m_ana, nullptr);
    EXPECT_TRUE(metaData.contains("groupingHierachy")) << "the rest of the metadata stays";
}

TEST_F(ProjectCopyToRemoteServerTest, FailuresAreKeptPerDatasetIdentifierAndDoNotStopTheOthers)
{
    // Two datasets of the same name failing alike are two entries; a broken label map does not stop the next layer.
    for (QString const id : {"twinOne0001", "twinTwo0002"})
    {
        DataDescriptor& twin = m_local->addOwned(id, "Twin", 0);
        ASSERT_TRUE(QFile::remove(QString::fromStdString(twin.absoluteDataSourcePath().toLocalFile())));
    }
    DataDescriptor& partial = m_local->addOwned("partial0003", "Partial", 10);
    ProjectFolder::giveData(*partial.pixelwise(0), "not a label map");
    giveLabelMap(partial, 1, *labelMap(7, 3));
    m_local->addOwned("skipped0004", "Skipped", 20);

    TestSupport::CapturedLog const log;
    auto copied = copy(std::set<QString>{"twinOne0001", "twinTwo0002", "partial0003"});
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_EQ(copied->second, "Failed to upload 3 datasets. This usually caused by missing datasets files. Check the log file for details.");
    EXPECT_TRUE(log.contains(Log::Error, "",
                             "Failed to upload the following datasets or part of their data:\n"
                             "- Partial [partial0003] (Could not load labelmap for layer 0)\n"
                             "- Twin [twinOne0001] (Could not load image data.)\n"
                             "- Twin [twinTwo0002] (Could not load image data.)\n"));

    std::unique_ptr<Project> const loaded = reload(*copied->first);
    ASSERT_EQ(loaded->descriptors.size(), 1u) << "neither the twins nor the dataset outside the choice";
    DataDescriptor const& uploaded = *loaded->descriptors[0];
    EXPECT_EQ(uploaded.name, "Partial");
    EXPECT_FALSE(uploaded.pixelwise(0)->hasData());
    ASSERT_TRUE(uploaded.pixelwise(1)->hasData());
    auto const stored = uploaded.pixelwise(1)->loadLabelMap(nullptr);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ(labelValues(**stored), labelValues(*labelMap(7, 3)));
}

TEST_F(ProjectCopyToRemoteServerTest, EmptyChoiceCreatesOnlyTheProjectAndAnUnusableServerNothing)
{
    m_local->addOwned("caseFirst01", "First case", 0);

    auto const created = copy(std::set<QString>{});
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ(created->second, "");
    std::unique_ptr<Project> const loaded = reload(*created->first);
    EXPECT_TRUE(loaded->descriptors.empty());
    EXPECT_EQ(loaded->pixelwiseLayers.size(), 2u);
    EXPECT_EQ(loaded->tagSystem().tagTypes().size(), 3u);

    for (std::string const& url : {std::string("http://127.0.0.1:1"), m_server.url() + "/not-a-server"})
    {
        auto const refused = local().copyToRemote(Filesystem::Url(url), std::nullopt, m_ana, nullptr);
        ASSERT_FALSE(refused) << url;
        EXPECT_EQ(refused.error(), "Remote URL invalid or server unresponsive") << url;
    }

    // A server that only warns about its version is used; one too new for this client is not.
    for (auto const& [version, accepted] : {std::pair{"1.0.3", true}, std::pair{"2.0.0", false}})
    {
        m_server.addFault(QJsonObject{{"route", "^/api/v1/info\\?client_version="},
                                      {"status", 200},
                                      {"body", QString(R"({"name": "Zezove Divera", "version": "%1"})").arg(version)},
                                      {"count", 1}});
        auto const answered = copy(std::set<QString>{});
        EXPECT_EQ(answered ? std::string() : answered.error(), accepted ? "" : "Remote URL invalid or server unresponsive") << version;
    }
}

namespace {

/// Cancels every task once `cancel` is set, at the next update of any of them, as the copy's dialog does after its
/// Cancel; tasks added later are cancelled at once.
class CancelOnRequest : public Progress
{
public:
    std::atomic<bool> cancel{false};

protected:
    void onTaskAdded(Task* task) override
    {
        std::lock_guard const lock(m_mutex);
        m_tasks.push_back(task);
        if (cancel.load())
            task->setWasCanceled(true);
    }
    void onTaskUpdated(Task const*) override
    {
        if (!cancel.load())
            return;
        std::lock_guard const lock(m_mutex);
        for (Task* task : m_tasks)
            task->setWasCanceled(true);
    }
    bool onTaskRequestsThreadSafety(Task const*) override { return false; }
    void onTaskRemoved(Task const* task) override
    {
        std::lock_guard const lock(m_mutex);
        m_tasks.erase(std::remove(m_tasks.begin(), m_tasks.end(), task), m_tasks.end());
    }

private:
    std::mutex m_mutex;
    std::vector<Task*> m_tasks;
};

}    // namespace

// The user cancels while the server holds the answer to a dataset's upload which it has stored: the project begun on
// the server is deleted, and nothing else is sent after the Cancel (no read-back of the upload, no lock, no record).
TEST_F(ProjectCopyToRemoteServerTest, ACancelWhileAnUploadIsHeldSendsNothingButTheDeletion)
{
    DataDescriptor& first = m_local->addOwned("caseFirst01", "First case", 0);
    giveLabelMap(first, 0, *labelMap(2, 5));
    first.comments = "kept";
    m_server.addFault(QJsonObject{{"route", "/datasets$"}, {"method", "POST"}, {"hold", 30}, {"count", 1}});

    std::mutex answersMutex;
    std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> answers;
    std::shared_ptr<void> const observing = Network::observeAnswers([&](Filesystem::Url const& url, std::chrono::steady_clock::time_point sentAt) {
        std::lock_guard const lock(answersMutex);
        answers.emplace_back(url.string(), sentAt);
    });
    CancelOnRequest progress;
    std::optional<Utils::Expected<std::pair<std::unique_ptr<Project>, std::string>>> copied;
    // As the copy panel does: the copy runs off the GUI thread.
    std::thread copier([&] {
        Network::initManager();
        copied.emplace(local().copyToRemote(Filesystem::Url(m_server.url()), std::nullopt, m_ana, &progress));
        Network::deinitManager();
    });
    bool const stored = TestSupport::eventually([&] {
        return m_server.runScript("ana = client('ana')\nrows = [r for p in ana.get('/api/v1/projects/').json() for r in "
                                  "ana.get('/api/v1/projects/%d/datasets' % p['id']).json()]\nresult = {'n': len(rows)}")
                   .value("n")
                   .toInt() == 1;
    });
    auto const cancelledAt = std::chrono::steady_clock::now();
    progress.cancel = true;
    copier.join();
    ASSERT_TRUE(stored) << "the server did not store the held upload";
    ASSERT_TRUE(copied && !*copied);
    EXPECT_EQ(copied->error().rfind("The copy was cancelled. The project", 0), 0u) << copied->error();
    EXPECT_EQ(m_server.runScript("result = {'n': len(client('ana').get('/api/v1/projects/').json())}").value("n").toInt(), 0);

    std::vector<std::string> afterCancel;
    {
        std::lock_guard const lock(answersMutex);
        for (auto const& [url, sentAt] : answers)
            if (sentAt >= cancelledAt)
                afterCancel.push_back(url);
    }
    ASSERT_EQ(afterCancel.size(), 1u) << ::testing::PrintToString(afterCancel);
    EXPECT_EQ(afterCancel[0].find("/datasets"), std::string::npos) << afterCancel[0];
}
