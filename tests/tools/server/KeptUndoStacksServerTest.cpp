// Undo stacks that a session of a remote project left on this computer (it crashed before its edits were saved),
// against the labels-server stand-in: whose they are, and what the server already holds of them.
#include "files/Saving.h"
#include "model/DataSet.h"
#include "model/Project.h"
#include "model/ThumbnailLoader.h"
#include "network/DatasetTransfer.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/IoAlgorithmRegistration.h"
#include "sdk/view/RadiologyDisplay.h"
#include "tests/network/ServerFixture.h"
#include "tests/support/ImageFixtures.h"
#include "tests/tools/gui/PanelFixture.h"
#include "tests/tools/gui/UndoTestSupport.h"
#include "tests/widgets/gui/Rendering.h"
#include "tools/UndoAction.h"
#include "tools/UndoStackFolders.h"

#include <QDir>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace Ombrelix;
using namespace Ombrelix::Testing;
using TestSupport::RestoreAnswer;

namespace {

/// One window's project of a user with its dataset opened (and locked) and an undo tool over it.
struct Session
{
    std::unique_ptr<Project> project;
    DataSet* dataSet = nullptr;
    std::unique_ptr<UndoAction> undo;
    std::unique_ptr<QWidget> page;
};

/// A version the server keeps of the layer's label map: its number, who saved it and how many voxels it labels.
struct Version
{
    int number = 0;
    std::string creator;
    std::size_t labelled = 0;

    bool operator==(Version const& other) const { return number == other.number && creator == other.creator && labelled == other.labelled; }
};

std::ostream& operator<<(std::ostream& out, Version const& version)
{
    return out << "version " << version.number << " by " << version.creator << " (" << version.labelled << " voxels)";
}

/// Ana's project with one dataset of an 8 x 8 x 2 image, in which ben and cai may annotate; the stacks of every
/// session go below one folder, as on one computer.
class KeptUndoStacksServerTest : public LabelsServerTest
{
protected:
    static void SetUpTestSuite() { IO::registerIoAlgorithms(); }

    void SetUp() override
    {
        LabelsServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        newProject();
    }

    void newProject()
    {
        QJsonObject const created = m_server.createProject("ana", "Kept", 0);
        m_projectPath = "/api/v1/projects/" + std::to_string(created.value("project").toInt());
        m_server.runScript("c = client('ana')\nfor user in ('ben', 'cai'):\n    assert c.put('" + m_projectPath +
                           "/permissions/' + user, {'can_annotate': True}).status in (200, 204)\n");
        QString const image = m_files.filePath("image.oxf");
        SharedImageSet volume;
        volume.add(TestSupport::frame<std::uint8_t>(Eigen::Vector3i(8, 8, 2), {}, Eigen::Vector3d(1.0, 1.0, 2.5)));
        ASSERT_TRUE(IO::saveSharedImageSetToOxf(volume, image, false, nullptr));
        m_server.runScript("c = client('ana')\ndata = open(r'" + image.toStdString() + "', 'rb').read()\nr = c.send_multipart('POST', '" +
                           m_projectPath + "/datasets', upload_parts('case', data=data))\nassert r.status == 201, r\n");
    }

    std::string url() const { return m_server.url() + m_projectPath; }

    Session open(std::string const& user)
    {
        Session session;
        session.project = Project::loadRemoteProject(url(), m_server.login(user, "secret-" + user.substr(0, 1)), nullptr);
        auto loaded = session.project->loadDataSet(*session.project->descriptors.at(0), nullptr);
        EXPECT_TRUE(loaded) << loaded.error();
        session.dataSet = loaded ? *loaded : nullptr;
        EXPECT_TRUE(session.dataSet && session.dataSet->hasLock()) << user << " did not get the dataset's lock";
        session.undo = std::make_unique<UndoAction>();
        session.undo->project = session.project.get();
        session.page.reset(session.undo->ui(nullptr));
        session.undo->setBaseFolder(m_base.path());
        session.undo->dataSet = session.dataSet;
        session.undo->dataSetChanged();
        return session;
    }

    /// Labels `count` voxels from `first` on with `value` and records the stroke.
    static void paint(Session& session, std::size_t first, std::size_t count, std::uint8_t value = 1)
    {
        DataSet::PixelwiseData& layer = *session.dataSet->pixelwise(0);
        auto* voxels = static_cast<std::uint8_t*>(layer.labelMap->mem(0)->data());
        std::fill(voxels + first, voxels + first + count, value);
        layer.refreshFlagsByHistogram();
        layer.incrementDataTimestamp();
        session.undo->recordUndoLevel("Paint", {0}, 0);
    }

    static std::vector<std::uint8_t> shown(Session const& session)
    {
        return TestSupport::values<std::uint8_t>(*session.dataSet->pixelwise(0)->labelMap->mem(0));
    }

    /// The window ends without saving or closing anything: the stacks stay on disk; its lock runs out.
    static void crash(Session& session)
    {
        session.undo.reset();
        session.page.reset();
        std::unique_ptr<DataSet> const gone = session.project->takeCurrentDataSet();
        gone->unlock();
    }

    /// The window closes its dataset and goes.
    static void close(Session& session)
    {
        session.undo->dataSet = nullptr;
        session.undo->dataSetChanged();
        std::unique_ptr<DataSet> const gone = session.project->takeCurrentDataSet();
        gone->unlock();
    }

    /// Every version the server keeps of the dataset's label map, oldest first.
    std::vector<Version> history() const
    {
        auto const ana = m_server.login("ana", "secret-a");
        QJsonObject const listed = m_server.runScript(
            "c = client('ana')\np = '" + m_projectPath + "'\nd = c.get(p + '/datasets').json()[0]['id']\n"
            "layer = c.get(p).json()['layers'][0]['id']\n"
            "versions = c.get(p + '/datasets/%s/layers/%s?all_versions=true' % (d, layer)).json()\n"
            "result = {'url': p + '/datasets/%s/layers/%s' % (d, layer), 'numbers': [v['version'] for v in versions], "
            "'creators': [v['creator']['name'] for v in versions]}");
        std::vector<Version> kept;
        QJsonArray const numbers = listed.value("numbers").toArray();
        for (int i = 0; i < numbers.size(); ++i)
        {
            int const number = numbers.at(i).toInt();
            auto const stored = Network::downloadOmbrelixFile(
                Filesystem::Url(m_server.url() + listed.value("url").toString().toStdString() + "/download?version=" + std::to_string(number)), *ana,
                nullptr);
            std::size_t labelled = 0;
            if (stored && *stored)
                for (std::uint8_t const voxel : TestSupport::values<std::uint8_t>(*(*stored)->mem(0)))
                    labelled += voxel != 0;
            kept.push_back({number, listed.value("creators").toArray().at(i).toString().toStdString(), labelled});
        }
        std::sort(kept.begin(), kept.end(), [](Version const& a, Version const& b) { return a.number < b.number; });
        return kept;
    }

    /// The values that the server's newest version of the layer's label map holds, ascending.
    std::set<int> newestValues() const
    {
        QJsonObject const listed = m_server.runScript(
            "c = client('ana')\np = '" + m_projectPath + "'\nd = c.get(p + '/datasets').json()[0]['id']\n"
            "layer = c.get(p).json()['layers'][0]['id']\nresult = {'url': p + '/datasets/%s/layers/%s/download' % (d, layer)}");
        auto const stored = Network::downloadOmbrelixFile(Filesystem::Url(m_server.url() + listed.value("url").toString().toStdString()),
                                                          *m_server.login("ana", "secret-a"), nullptr);
        std::set<int> values;
        if (stored && *stored)
            for (std::uint8_t const voxel : TestSupport::values<std::uint8_t>(*(*stored)->mem(0)))
                values.insert(voxel);
        return values;
    }

    std::string m_projectPath;
    QTemporaryDir m_files;
    QTemporaryDir m_base;
};

}    // namespace

// Ben's session ends with unsaved strokes. Cai, who opens the dataset next on the same computer, is not offered
// them and saves nothing of them; ben is, with the account named, and his strokes are saved as his.
TEST_F(KeptUndoStacksServerTest, KeptStrokesAreOfferedOnlyToTheAccountThatMadeThem)
{
    Session ben = open("ben");
    paint(ben, 10, 7);
    std::vector<std::uint8_t> const painted = shown(ben);
    crash(ben);

    {
        RestoreAnswer restore("Restore");
        Session cai = open("cai");
        EXPECT_EQ(restore.asked, 0) << restore.texts.join("\n").toStdString();
        EXPECT_EQ(shown(cai), std::vector<std::uint8_t>(painted.size(), 0)) << "ben's strokes were put into cai's labels";
        auto const saved = cai.dataSet->save(nullptr);
        EXPECT_TRUE(saved) << saved.error();
        close(cai);
    }
    {
        RestoreAnswer restore("Restore");
        Session again = open("ben");
        ASSERT_EQ(restore.asked, 1);
        EXPECT_TRUE(restore.texts[0].contains("They were made as ben.")) << restore.texts[0].toStdString();
        EXPECT_EQ(shown(again), painted);
        auto const saved = again.dataSet->save(nullptr);
        EXPECT_TRUE(saved) << saved.error();
        close(again);
    }
    EXPECT_EQ(history(), (std::vector<Version>{{1, "ben", 7}}));
}

// Stacks kept before they were kept per account name no one: whoever opens the dataset is offered them, told that
// whose they are is not known; restored, they are saved as that user's and leave the old place.
TEST_F(KeptUndoStacksServerTest, StacksOfUnknownOwnerAreOfferedSayingSo)
{
    Session ben = open("ben");
    paint(ben, 3, 4);
    std::vector<std::uint8_t> const painted = shown(ben);
    QString const bens = *UndoStackFolders::datasetFolder(m_base.path(), *ben.project, ben.dataSet->descriptor.id);
    QString const unowned = *UndoStackFolders::unownedDatasetFolder(m_base.path(), *ben.project, ben.dataSet->descriptor.id);
    crash(ben);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(unowned).path()));
    ASSERT_TRUE(QDir().rename(bens, unowned));
    ASSERT_TRUE(QFile::remove(QDir(unowned).filePath("owner")));

    RestoreAnswer restore("Restore");
    Session cai = open("cai");
    ASSERT_EQ(restore.asked, 1);
    EXPECT_TRUE(restore.texts[0].contains("whose they are is not known. Restored, they are saved as yours (cai).")) << restore.texts[0].toStdString();
    EXPECT_EQ(shown(cai), painted);
    EXPECT_FALSE(UndoStackFolders::hasStoredFiles(unowned)) << "the restored stacks stayed where they name no one";
    auto const saved = cai.dataSet->save(nullptr);
    EXPECT_TRUE(saved) << saved.error();
    close(cai);
    EXPECT_EQ(history(), (std::vector<Version>{{1, "cai", 4}}));
}

// The server stored ben's save, but its answer never came back before his session ended. Opened again, what the
// server holds is compared with the kept strokes: with no stroke after that save nothing is offered and nothing
// saved again; with one, it is offered and saved on top of his own version without the question that another
// user saved a newer one.
TEST_F(KeptUndoStacksServerTest, StrokesTheServerStoredBeforeTheSessionEndedAreNotOfferedAgain)
{
    struct Case
    {
        bool strokeAfterSave;
        int offered;
        std::vector<Version> kept;
    };
    for (Case const& c : {Case{false, 0, {{1, "ben", 5}}}, Case{true, 1, {{1, "ben", 5}, {2, "ben", 8}}}})
    {
        SCOPED_TRACE(c.strokeAfterSave);
        // Each case starts from a project of its own.
        if (c.strokeAfterSave)
            newProject();
        Session ben = open("ben");
        paint(ben, 20, 5);
        DataSet::PixelwiseData& layer = *ben.dataSet->pixelwise(0);
        ASSERT_TRUE(layer.descriptorData()->saveLabelMap(*layer.labelMap, true, ben.dataSet->lockToken()->token, nullptr));
        if (c.strokeAfterSave)
            paint(ben, 40, 3);
        std::vector<std::uint8_t> const painted = shown(ben);
        crash(ben);
        ASSERT_EQ(history(), (std::vector<Version>{{1, "ben", 5}})) << "the server did not store the save";

        std::vector<std::string> questions;
        RestoreAnswer restore("Restore");
        Session again = open("ben");
        again.project->setNewerVersionCallback([&questions](std::string const& message) {
            questions.push_back(message);
            return Project::NewerVersionChoice::RestoreIntoNewer;
        });
        EXPECT_EQ(restore.asked, c.offered) << restore.texts.join("\n").toStdString();
        EXPECT_EQ(shown(again), painted);
        auto const saved = again.dataSet->save(nullptr);
        EXPECT_TRUE(saved) << saved.error();
        EXPECT_TRUE(questions.empty()) << questions.front();
        close(again);
        EXPECT_EQ(history(), c.kept);
    }
}

// A dataset that another user holds opens read-only; the panel's banner says that ben's own strokes of an earlier
// session are kept and when they are offered.
TEST_F(KeptUndoStacksServerTest, AReadOnlyDatasetSaysThatTheUsersKeptStrokesWait)
{
    Session ben = open("ben");
    paint(ben, 1, 2);
    crash(ben);
    auto const ana = Project::loadRemoteProject(url(), m_server.login("ana", "secret-a"), nullptr);
    auto const held = ana->loadDataSet(*ana->descriptors.at(0), nullptr);
    ASSERT_TRUE(held && (*held)->hasLock());

    auto const reader = Project::loadRemoteProject(url(), m_server.login("ben", "secret-b"), nullptr);
    auto const seen = reader->loadDataSet(*reader->descriptors.at(0), nullptr);
    ASSERT_TRUE(seen) << seen.error();
    ASSERT_FALSE((*seen)->hasLock());
    TestSupport::registerPanelTools();
    GUI::RadiologyDisplay display;
    ThumbnailLoader thumbnails(10, true);
    AnnotationPanel panel(*reader, DisplayWidgetMultiAdapter(display), thumbnails, false, false);
    for (auto const& record : panel.actions())
        if (auto* undo = dynamic_cast<UndoAction*>(record.action.get()))
            undo->setBaseFolder(m_base.path());
    RestoreAnswer restore("Restore");
    panel.dataLoaded(**seen);
    EXPECT_EQ(restore.asked, 0);
    EXPECT_TRUE(panel.bannerText().startsWith("Locked by ana")) << panel.bannerText().toStdString();
    EXPECT_TRUE(panel.bannerText().endsWith("Your unsaved changes to this dataset from an earlier session are kept on this computer: they are "
                                            "offered for restoring once you can edit the dataset."))
        << panel.bannerText().toStdString();
    panel.resize(340, 640);
    TestSupport::rendering(panel, "kept-strokes-read-only-banner");
    (*held)->unlock();
}

// Ben restored his kept strokes, saved, painted Tumour over one of the restored Liver strokes, and his session ended
// after the server had stored that save but before its answer came. Opened again, the server's newest version holds
// every kept stroke: nothing is offered, and his next save holds only the layer's values.
TEST_F(KeptUndoStacksServerTest, AStackRestoredOnceIsNotOfferedAgainOnceTheServerHoldsIt)
{
    Session ben = open("ben");
    paint(ben, 10, 7);
    paint(ben, 20, 5);
    crash(ben);
    {
        RestoreAnswer restore("Restore");
        Session again = open("ben");
        ASSERT_EQ(restore.asked, 1);
        auto const saved = again.dataSet->save(nullptr);
        ASSERT_TRUE(saved) << saved.error();
        paint(again, 20, 5, 2);
        // The server stores the save; the connection ends before its answer, and the session with it.
        m_server.addFault(QJsonObject{{"route", "/layers/"}, {"method", "POST"}, {"reset", "after"}, {"count", 1}});
        DataSet::PixelwiseData& layer = *again.dataSet->pixelwise(0);
        (void)layer.descriptorData()->saveLabelMap(*layer.labelMap, true, again.dataSet->lockToken()->token, nullptr);
        crash(again);
    }
    ASSERT_EQ(history(), (std::vector<Version>{{1, "ben", 12}, {2, "ben", 12}})) << "the server did not store the save";

    RestoreAnswer restore("Restore");
    Session last = open("ben");
    EXPECT_EQ(restore.asked, 0) << restore.texts.join("\n").toStdString();
    paint(last, 40, 3, 2);
    auto const saved = last.dataSet->save(nullptr);
    EXPECT_TRUE(saved) << saved.error();
    close(last);
    EXPECT_EQ(history(), (std::vector<Version>{{1, "ben", 12}, {2, "ben", 12}, {3, "ben", 15}}));
    EXPECT_EQ(newestValues(), (std::set<int>{0, 1, 2}));
}

// A label map holding a value that no label of its layer defines is not sent: the save names the value and the layer,
// and the server keeps nothing of it.
TEST_F(KeptUndoStacksServerTest, ALabelMapWithAValueNoLabelDefinesIsNotUploaded)
{
    Session ben = open("ben");
    paint(ben, 5, 4, 3);
    std::vector<std::string> questions;
    ben.project->setFailureCallback([&questions](std::string const& question) {
        questions.push_back(question);
        return std::tuple<Project::FailureAction, std::string>(Project::Discard, {});
    });
    EXPECT_FALSE(ben.dataSet->save(nullptr));
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_TRUE(questions[0].find("The layers cannot be saved: The label map of layer &quot;Segmentation&quot; holds the value 3, which no label of "
                                  "the layer defines.") == 0)
        << questions[0];
    close(ben);
    EXPECT_EQ(history(), std::vector<Version>{});
}
