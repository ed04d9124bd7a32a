// Two clients open the same remote project on the labels-server stand-in: what one does reaches the other through the
// server's events, and a dataset held by one cannot be deleted by the other.
#include "files/Saving.h"
#include "model/DataDescriptor.h"
#include "model/DataSet.h"
#include "model/DroppedTagChoices.h"
#include "model/Project.h"
#include "model/ProjectEdit.h"
#include "tests/model/CapturedLog.h"
#include "tests/network/ServerFixture.h"
#include "tests/support/ImageFixtures.h"

#include "sdk/image/SharedImageSet.h"
#include "sdk/io/IoAlgorithmRegistration.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace Ombrelix;
using namespace Ombrelix::Testing;

namespace {

/// Paints every voxel of the working label map of the first layer with 0, 1, 2 in turn: strokes not yet saved.
void paintUnsaved(DataSet& working)
{
    DataSet::PixelwiseData& layer = *working.pixelwise(0);
    auto* const painted = layer.labelMap->mem(0)->typed<std::uint8_t>();
    ASSERT_NE(painted, nullptr);
    for (std::size_t i = 0; i < painted->elementCount(); ++i)
        (*painted)[i] = static_cast<std::uint8_t>(i % 3);
    layer.labelMap->get(0)->setDirtyMem();
    layer.refreshFlagsByHistogram();
    layer.incrementDataTimestamp();
}

class TwoClientsServerTest : public LabelsServerTest
{
protected:
    static void SetUpTestSuite() { IO::registerIoAlgorithms(); }

    /// A project of "ana" that "ben" may annotate, with `count` datasets of a real 4 x 4 x 2 image, opened by both.
    void open(int count)
    {
        QJsonObject const created = m_server.createProject("ana", "Two clients", 0);
        m_projectPath = "/api/v1/projects/" + std::to_string(created.value("project").toInt());
        m_server.runScript("c = client('ana')\n"
                           "assert c.put('" +
                           m_projectPath +
                           "/permissions/ben', {'can_annotate': True, 'can_add_data': True, 'can_edit_data': True}).status in (200, 204)\n");

        QTemporaryDir folder;
        QString const image = folder.filePath("image.oxf");
        SharedImageSet volume;
        volume.add(TestSupport::frame<std::uint8_t>(Eigen::Vector3i(4, 4, 2), {}, Eigen::Vector3d(1.0, 1.0, 2.5)));
        ASSERT_TRUE(IO::saveSharedImageSetToOxf(volume, image, false, nullptr));
        QJsonObject const uploaded = m_server.runScript("c = client('ana')\n"
                                                        "data = open(r'" +
                                                        image.toStdString() +
                                                        "', 'rb').read()\n"
                                                        "result = {'ids': []}\n"
                                                        "for i in range(" +
                                                        std::to_string(count) +
                                                        "):\n"
                                                        "    r = c.send_multipart('POST', '" +
                                                        m_projectPath +
                                                        "/datasets', upload_parts('case %d' % i, data=data))\n"
                                                        "    assert r.status == 201, r\n"
                                                        "    result['ids'].append(r.json()['id'])\n");
        for (QJsonValue const id : uploaded.value("ids").toArray())
            m_ids.push_back(QString::number(id.toInt()));
        ASSERT_EQ(m_ids.size(), static_cast<std::size_t>(count));

        std::string const url = m_server.url() + m_projectPath;
        m_ana = Project::loadRemoteProject(url, m_server.login("ana", "secret-a"), nullptr);
        m_ben = Project::loadRemoteProject(url, m_server.login("ben", "secret-b"), nullptr);
        ASSERT_EQ(m_ana->descriptors.size(), m_ids.size());
        ASSERT_EQ(m_ben->descriptors.size(), m_ids.size());
    }

    static DataDescriptor& dataset(Project const& project, QString const& id)
    {
        DataDescriptor* const found = project.findDescriptorFromID(id);
        EXPECT_NE(found, nullptr) << id.toStdString();
        return *found;
    }

    std::string m_projectPath;
    std::vector<QString> m_ids;
    std::unique_ptr<Project> m_ana;
    std::unique_ptr<Project> m_ben;
};

}    // namespace

TEST_F(TwoClientsServerTest, LockLabelMapAndRecordChangesReachTheOtherClient)
{
    ASSERT_NO_FATAL_FAILURE(open(1));
    QString const id = m_ids[0];
    std::vector<QString> labelMapEvents;
    m_ben->labelMapChanged.connect([&](DataDescriptor const* d, QString const& layer) { labelMapEvents.push_back(d->id + "/" + layer); });

    auto loaded = m_ana->loadDataSet(dataset(*m_ana, id), nullptr);
    ASSERT_TRUE(loaded) << loaded.error();
    DataSet& working = **loaded;
    ASSERT_TRUE(working.hasLock());
    ASSERT_TRUE(m_ben->queryAndApplyNewerEvents());
    EXPECT_TRUE(dataset(*m_ben, id).lockedByOtherUser);
    EXPECT_FALSE(dataset(*m_ben, id).pixelwise(0)->hasData());

    ASSERT_NO_FATAL_FAILURE(paintUnsaved(working));
    auto const saved = working.save(nullptr);
    ASSERT_TRUE(saved) << saved.error();

    ASSERT_TRUE(m_ben->queryAndApplyNewerEvents());
    DataDescriptor& seen = dataset(*m_ben, id);
    QString const layerId = seen.pixelwise(0)->projectId();
    EXPECT_EQ(labelMapEvents, std::vector<QString>{id + "/" + layerId});
    EXPECT_TRUE(seen.pixelwise(0)->hasData());
    auto const downloaded = seen.pixelwise(0)->loadLabelMap(nullptr);
    ASSERT_TRUE(downloaded) << downloaded.error();
    ASSERT_TRUE(*downloaded);
    EXPECT_EQ(TestSupport::values<std::uint8_t>(*(*downloaded)->mem(0)), TestSupport::values<std::uint8_t>(*working.pixelwise(0)->labelMap->mem(0)));

    DataDescriptor& changed = dataset(*m_ana, id);
    ASSERT_TRUE(changed.requestNameChange("renamed"));
    ASSERT_TRUE(changed.requestCommentsChange("check apex"));
    ASSERT_TRUE(changed.requestTagChange(0, TagValue::fromBool(true)));
    ASSERT_TRUE(m_ben->queryAndApplyNewerEvents());
    EXPECT_EQ(seen.name, "renamed");
    EXPECT_EQ(seen.comments, "check apex");
    EXPECT_TRUE(seen.tagValues.getBool(0, nullptr));

    ASSERT_TRUE(m_ana->unloadCurrentDataSet(nullptr));
    ASSERT_TRUE(m_ben->queryAndApplyNewerEvents());
    EXPECT_FALSE(seen.lockedByOtherUser);
}

TEST_F(TwoClientsServerTest, ADatasetTheServerKeepsStaysListedAndIsReported)
{
    ASSERT_NO_FATAL_FAILURE(open(2));
    auto held = m_ben->loadDataSet(dataset(*m_ben, m_ids[1]), nullptr);
    ASSERT_TRUE(held) << held.error();
    ASSERT_TRUE(m_ana->queryAndApplyNewerEvents());

    TestSupport::CapturedLog log;
    EXPECT_TRUE(m_ana->deleteDescriptors({&dataset(*m_ana, m_ids[0]), &dataset(*m_ana, m_ids[1])}));
    EXPECT_TRUE(log.contains(Log::Error, "", "The server did not delete the datasets with IDs " + m_ids[1].toStdString()));
    ASSERT_TRUE(m_ana->queryAndApplyNewerEvents());
    EXPECT_EQ(m_ana->findDescriptorFromID(m_ids[0]), nullptr);
    ASSERT_EQ(m_ana->descriptors.size(), 1u);
    EXPECT_EQ(m_ana->descriptors[0]->id, m_ids[1]);

    EXPECT_FALSE(m_ana->deleteDescriptors({&dataset(*m_ana, m_ids[1])})) << "still held by the other client";
    EXPECT_EQ(m_ana->descriptors.size(), 1u);
    ASSERT_TRUE(m_ben->queryAndApplyNewerEvents());
    EXPECT_EQ(m_ben->descriptors.size(), 1u);
}

TEST_F(TwoClientsServerTest, ADatasetHeldByTheOtherOpensReadOnlyNamingTheHolderAndTurnsEditableWhenReleased)
{
    ASSERT_NO_FATAL_FAILURE(open(1));
    QString const id = m_ids[0];
    auto held = m_ana->loadDataSet(dataset(*m_ana, id), nullptr);
    ASSERT_TRUE(held) << held.error();
    ASSERT_TRUE((*held)->hasLock());
    ASSERT_TRUE(m_ana->queryAndApplyNewerEvents());
    EXPECT_FALSE(dataset(*m_ana, id).lockedByOtherUser) << "the holder's own lock event is not someone else's lock";

    ASSERT_TRUE(m_ben->queryAndApplyNewerEvents());
    DataDescriptor& seen = dataset(*m_ben, id);
    EXPECT_TRUE(seen.lockedByOtherUser);
    EXPECT_EQ(seen.lockHolder, "ana");
    EXPECT_LT(std::abs(seen.lockedSince.secsTo(QDateTime::currentDateTimeUtc())), 60);
    EXPECT_TRUE(seen.lockDescription().startsWith("Locked by ana since ")) << seen.lockDescription().toStdString();

    // Opened later, the project reads the holder from the lock listing.
    auto const later = Project::loadRemoteProject(m_server.url() + m_projectPath, m_server.login("ben", "secret-b"), nullptr);
    EXPECT_EQ(dataset(*later, id).lockHolder, "ana");

    auto waiting = m_ben->loadDataSet(seen, nullptr);
    ASSERT_TRUE(waiting) << waiting.error();
    DataSet& readOnly = **waiting;
    EXPECT_FALSE(readOnly.hasLock());
    int lockChanges = 0;
    readOnly.lockChanged.connect([&] { ++lockChanges; });

    ASSERT_TRUE(m_ana->unloadCurrentDataSet(nullptr));
    ASSERT_TRUE(m_ben->queryAndApplyNewerEvents());
    EXPECT_TRUE(readOnly.hasLock()) << "whoever waited with the dataset open takes it over";
    EXPECT_EQ(lockChanges, 1);
    EXPECT_FALSE(seen.lockedByOtherUser);
    ASSERT_TRUE(m_ana->queryAndApplyNewerEvents());
    EXPECT_EQ(dataset(*m_ana, id).lockHolder, "ben");
}

namespace {

std::vector<QString> labelNames(Project const& project)
{
    std::vector<QString> names;
    for (PixelwiseLabelType const& label : project.pixelwiseLayers[0]->types())
        names.push_back(label.name);
    return names;
}

}    // namespace

// Ben adds a label while Ana has unsaved strokes: Ana's window takes the new label in place and her save goes
// through. When Ben then removes a label that her strokes use, she is told truthfully, and her save, which the server
// would refuse, is not sent: it says why instead of blaming the connection.
TEST_F(TwoClientsServerTest, ALabelAddedByTheOtherIsTakenInPlaceAndARemovedOneIsToldTruthfully)
{
    ASSERT_NO_FATAL_FAILURE(open(1));
    m_server.runScript("assert client('ana').put('" + m_projectPath +
                       "/permissions/ben', {'can_annotate': True, 'can_edit_config': True}).status in (200, 204)\nresult = {}");
    std::vector<std::string> lost;
    m_ana->synchronizationLost.connect([&](std::string const& message) { lost.push_back(message); });
    std::vector<std::string> asked;
    m_ana->setFailureCallback([&](std::string question) {
        asked.push_back(question);
        return std::make_tuple(Project::Discard, std::string());
    });

    auto loaded = m_ana->loadDataSet(dataset(*m_ana, m_ids[0]), nullptr);
    ASSERT_TRUE(loaded) << loaded.error();
    DataSet& working = **loaded;
    ASSERT_NO_FATAL_FAILURE(paintUnsaved(working));
    int const revision = m_ana->settings.revision;

    PixelwiseLabelType cyst;
    cyst.name = "Cyst";
    cyst.value = 3;
    cyst.color = {0, 1, 1, 1};
    m_ben->pixelwiseLayers[0]->types().push_back(cyst);
    Network::editProject(Filesystem::Url(m_ben->settings.path.toStdString()), m_ben->authProvider(), m_ben->settings, m_ben->tagSystem().tagTypes(),
                         m_ben->pixelwiseLayers, m_ben->geometricAnnotationLayers, nullptr);
    ASSERT_TRUE(m_ana->queryAndApplyNewerEvents());
    EXPECT_TRUE(lost.empty()) << lost.front();
    EXPECT_EQ(labelNames(*m_ana), (std::vector<QString>{"Background", "Liver", "Tumour", "Cyst"}));
    EXPECT_EQ(m_ana->settings.revision, revision + 1);
    EXPECT_EQ((*working.pixelwise(0)->labelMap->mem(0)->typed<std::uint8_t>())[2], 2) << "the strokes stay";
    auto const saved = working.save(nullptr);
    ASSERT_TRUE(saved) << saved.error() << (asked.empty() ? "" : asked.front());
    auto const stored = dataset(*m_ben, m_ids[0]).pixelwise(0)->loadLabelMap(nullptr);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*(*stored)->mem(0)->typed<std::uint8_t>())[2], 2);

    // Ben, in step again, removes Tumour (value 2), which Ana's next strokes use.
    ASSERT_TRUE(m_ben->queryAndApplyNewerEvents());
    ASSERT_NO_FATAL_FAILURE(paintUnsaved(working));
    auto& benLabels = m_ben->pixelwiseLayers[0]->types();
    benLabels.erase(benLabels.begin() + 2);
    Network::editProject(Filesystem::Url(m_ben->settings.path.toStdString()), m_ben->authProvider(), m_ben->settings, m_ben->tagSystem().tagTypes(),
                         m_ben->pixelwiseLayers, m_ben->geometricAnnotationLayers, nullptr);
    ASSERT_TRUE(m_ana->queryAndApplyNewerEvents());
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0], "The project configuration has been changed on the server, and this window cannot follow it: the label \"Tumour\" of the layer "
                       "\"Segmentation\" was removed. Your unsaved changes are kept on screen: when saving them fails, export them to a file, then open the "
                       "project again and import that file.");
    EXPECT_EQ(labelNames(*m_ana), (std::vector<QString>{"Background", "Liver", "Tumour", "Cyst"})) << "nothing of the change is half taken";
    // The server takes no label map made with the old labels: the window does not send it, and says why.
    asked.clear();
    EXPECT_FALSE(working.save(nullptr));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].rfind("The layers cannot be saved: The project configuration changed on the server and this window could not follow: the labels "
                             "of the layer &quot;Segmentation&quot; changed on the server (the label &quot;Tumour&quot; of the layer "
                             "&quot;Segmentation&quot; was removed), so that the server takes no label map of that layer from this window.",
                             0),
              0u)
        << asked[0];
    EXPECT_EQ(asked[0].find("connection"), std::string::npos) << asked[0];
}

// Ana renames the project and adds a tag, then gives Liver another colour. Ben's project takes each change; the first
// leaves his layers alone (no layer signal, on which every panel and view of a window is built again), the second
// recolours Liver in the layer object his tools and views already hold, and says only that colours changed.
TEST_F(TwoClientsServerTest, ARenameLeavesTheLayersAloneAndARecolouredLabelReachesThemInPlace)
{
    ASSERT_NO_FATAL_FAILURE(open(1));
    int layerSignals = 0;
    m_ben->layersAboutToChange.connect([&] { ++layerSignals; });
    m_ben->layersChanged.connect([&] { ++layerSignals; });
    int recolours = 0;
    m_ben->labelColoursChanged.connect([&] { ++recolours; });
    int renames = 0;
    m_ben->nameChanged.connect([&] { ++renames; });
    PixelwiseLayer const* const benLayer = m_ben->pixelwiseLayers[0].get();
    auto const sendAnasSettings = [this] {
        Network::editProject(Filesystem::Url(m_ana->settings.path.toStdString()), m_ana->authProvider(), m_ana->settings,
                             m_ana->tagSystem().tagTypes(), m_ana->pixelwiseLayers, m_ana->geometricAnnotationLayers, nullptr);
        ASSERT_TRUE(m_ana->queryAndApplyNewerEvents());
        ASSERT_TRUE(m_ben->queryAndApplyNewerEvents());
    };

    m_ana->settings.name = "Two clients, renamed";
    ASSERT_TRUE(m_ana->tagSystem().appendNewBoolTag("checked", Qt::green));
    ASSERT_NO_FATAL_FAILURE(sendAnasSettings());
    EXPECT_EQ(m_ben->settings.name, "Two clients, renamed");
    EXPECT_EQ(renames, 1);
    EXPECT_TRUE(m_ben->tagSystem().tagIndexByName("checked"));
    EXPECT_EQ(layerSignals, 0) << "a rename rebuilt the layers";
    EXPECT_EQ(recolours, 0);

    Eigen::Vector4d const teal(0.0, 1.0, 1.0, 1.0);
    m_ana->pixelwiseLayers[0]->types()[1].color = teal;
    ASSERT_NO_FATAL_FAILURE(sendAnasSettings());
    EXPECT_EQ(layerSignals, 0) << "a new colour rebuilt the layers";
    EXPECT_EQ(recolours, 1);
    ASSERT_EQ(m_ben->pixelwiseLayers[0].get(), benLayer);
    EXPECT_EQ(benLayer->types()[1].name, "Liver");
    EXPECT_TRUE(colorsEqual(benLayer->types()[1].color, teal));
    EXPECT_EQ(renames, 1);
}

// Ana's login ended while she had unsaved strokes (its renewal was refused, she logged out): the save says so, and
// her Retry ends the save with her strokes kept on screen, where the refusal came back and the question with it, for
// ever. Nothing reaches the server.
TEST_F(TwoClientsServerTest, RetryingASaveWithoutLoginEndsItAndKeepsTheStrokes)
{
    ASSERT_NO_FATAL_FAILURE(open(1));
    std::vector<std::string> asked;
    m_ana->setFailureCallback([&](std::string question) {
        asked.push_back(question);
        // Stands in for a user who would go on pressing Retry: a few times show the loop.
        return std::make_tuple(asked.size() < 4 ? Project::Retry : Project::Discard, std::string());
    });
    auto loaded = m_ana->loadDataSet(dataset(*m_ana, m_ids[0]), nullptr);
    ASSERT_TRUE(loaded) << loaded.error();
    DataSet& working = **loaded;
    ASSERT_NO_FATAL_FAILURE(paintUnsaved(working));
    m_ana->authProviderShared()->removeAuthorization(Filesystem::Url(m_ana->settings.path.toStdString()));

    auto const saved = working.save(nullptr);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().rfind("The layers were not saved: this window is no longer logged in to the server at ", 0), 0u) << saved.error();
    ASSERT_EQ(asked.size(), 1u) << asked.back();
    EXPECT_NE(asked[0].find("no longer logged in"), std::string::npos) << asked[0];
    EXPECT_TRUE(working.hasUnsavedLayerEdits());
    EXPECT_EQ((*working.pixelwise(0)->labelMap->mem(0)->typed<std::uint8_t>())[2], 2) << "the strokes stay";
    ASSERT_TRUE(m_ben->queryAndApplyNewerEvents());
    EXPECT_FALSE(dataset(*m_ben, m_ids[0]).pixelwise(0)->hasData()) << "nothing was stored";
    m_ana->setFailureCallback({});
}

// Ben gives a dataset the value "bad"; Ana, admin, may not drop (nor rename) that value while it is held: her client
// counts the datasets that hold it, and the server refuses the change should it come anyway, so that no window and no
// export ever reads the dataset's value as another one.
TEST_F(TwoClientsServerTest, ATagValueTheOtherGaveADatasetIsNeverDroppedUnderIt)
{
    ASSERT_NO_FATAL_FAILURE(open(2));
    std::size_t const quality = *m_ben->tagSystem().tagIndexByName("quality");
    ASSERT_TRUE(dataset(*m_ben, m_ids[0]).requestTagChange(quality, TagValue::fromEnum(1)));
    ASSERT_TRUE(m_ana->queryAndApplyNewerEvents());
    ASSERT_EQ(dataset(*m_ana, m_ids[0]).tagValues.getEnumName(quality), "bad");

    std::vector<TagType> renamed = m_ana->tagSystem().tagTypes();
    renamed[quality].enumValues[1].name = "poor";
    std::vector<TagType> dropped = m_ana->tagSystem().tagTypes();
    dropped[quality].enumValues[1].name = "excellent";
    dropped[quality].enumValues[1].id = "newChoiceId1";
    for (std::vector<TagType> const& tags : {renamed, dropped})
    {
        std::vector<DroppedTagChoice> const held = droppedTagChoices(*m_ana, tags);
        ASSERT_EQ(held.size(), 1u);
        EXPECT_EQ(held[0].choice, "bad");
        EXPECT_EQ(held[0].datasets, 1u);
        try
        {
            Network::editProject(Filesystem::Url(m_ana->settings.path.toStdString()), m_ana->authProvider(), m_ana->settings, tags, m_ana->pixelwiseLayers,
                                 m_ana->geometricAnnotationLayers, nullptr);
            ADD_FAILURE() << "the server took the change";
        }
        catch (std::runtime_error const& refused)
        {
            EXPECT_NE(std::string(refused.what()).find("the value \"bad\" of tag \"quality\" is held by 1 dataset"), std::string::npos) << refused.what();
        }
    }
    ASSERT_TRUE(m_ben->queryAndApplyNewerEvents());
    for (Project const* project : {m_ana.get(), m_ben.get()})
    {
        EXPECT_EQ(dataset(*project, m_ids[0]).tagValues.getEnumName(quality), "bad");
        EXPECT_EQ(project->tagSystem().tagTypes()[quality].enumValues.size(), 2u);
    }
    QJsonObject const stored = m_server.runScript("result = client('ana').get('" + m_projectPath + "/datasets/" + m_ids[0].toStdString() +
                                                  "').json()['tags'][" + std::to_string(quality) + "]");
    EXPECT_EQ(stored.value("value").toString(), "bad");
}

// Ben's program ended with unsaved strokes and his lock ran out; Ana saved the dataset meanwhile. When Ben's restored
// strokes (made on the empty label map) are saved, Ana's version is never replaced unseen: each choice keeps what it
// says, and without a choice nothing is saved.
TEST_F(TwoClientsServerTest, ASaveOverANewerVersionTellsWhoSavedItAndKeepsWhatWasChosen)
{
    struct Case
    {
        char const* what;
        std::optional<Project::NewerVersionChoice> choice;
        /// The versions the server keeps afterwards, and what the newest holds at voxel 0 (Ben's) and 1 (Ana's).
        int versions;
        int newestAt0;
        int newestAt1;
    };
    Case const cases[] = {
        {"no one to ask", std::nullopt, 1, 1, 1},
        {"restore into the newer version", Project::NewerVersionChoice::RestoreIntoNewer, 2, 2, 1},
        {"save separately", Project::NewerVersionChoice::SaveSeparately, 2, 2, 0},
        {"discard mine", Project::NewerVersionChoice::DiscardMine, 1, 1, 1},
    };
    ASSERT_NO_FATAL_FAILURE(open(int(std::size(cases))));
    for (std::size_t i = 0; i < std::size(cases); ++i)
    {
        Case const& c = cases[i];
        SCOPED_TRACE(c.what);
        std::vector<std::string> asked;
        if (c.choice)
            m_ben->setNewerVersionCallback([&](std::string const& message) {
                asked.push_back(message);
                return *c.choice;
            });
        else
            m_ben->setNewerVersionCallback({});

        auto bens = m_ben->loadDataSet(dataset(*m_ben, m_ids[i]), nullptr);
        ASSERT_TRUE(bens) << bens.error();
        DataSet& ben = **bens;
        // Ben's strokes: 2 on every fourth voxel; then his program "ends" and his lock is gone.
        auto& strokes = *ben.pixelwise(0)->labelMap->mem(0)->typed<std::uint8_t>();
        for (std::size_t v = 0; v < strokes.elementCount(); v += 4)
            strokes[v] = 2;
        ben.pixelwise(0)->labelMap->get(0)->setDirtyMem();
        ben.pixelwise(0)->refreshFlagsByHistogram();
        ben.pixelwise(0)->incrementDataTimestamp();
        ben.unlock();

        auto anas = m_ana->loadDataSet(dataset(*m_ana, m_ids[i]), nullptr);
        ASSERT_TRUE(anas) << anas.error();
        DataSet& ana = **anas;
        auto& painted = *ana.pixelwise(0)->labelMap->mem(0)->typed<std::uint8_t>();
        for (std::size_t v = 0; v < painted.elementCount(); ++v)
            painted[v] = 1;
        ana.pixelwise(0)->labelMap->get(0)->setDirtyMem();
        ana.pixelwise(0)->refreshFlagsByHistogram();
        ana.pixelwise(0)->incrementDataTimestamp();
        auto const anaSaved = ana.save(nullptr);
        ASSERT_TRUE(anaSaved) << anaSaved.error();
        ana.unlock();

        ben.tryToLock();
        ASSERT_TRUE(ben.hasLock());
        auto const benSaved = ben.save(nullptr);
        EXPECT_EQ(bool(benSaved), bool(c.choice)) << (benSaved ? std::string() : benSaved.error());
        if (!c.choice)
        {
            EXPECT_NE(benSaved.error().find("saved version 1 of the label map \"Segmentation\""), std::string::npos) << benSaved.error();
        }
        else
        {
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_NE(asked[0].find("saved version 1 of the label map \"Segmentation\""), std::string::npos) << asked[0];
            EXPECT_NE(asked[0].find("started from an empty label map"), std::string::npos) << asked[0];
        }

        DataDescriptor::PixelwiseData const& record = *dataset(*m_ana, m_ids[i]).pixelwise(0);
        auto const latest = record.latestServerVersion();
        ASSERT_TRUE(latest && *latest);
        EXPECT_EQ((*latest)->version, c.versions);
        auto const newest = record.loadLabelMapVersion(c.versions, nullptr);
        ASSERT_TRUE(newest);
        auto const& stored = *newest->mem(0)->typed<std::uint8_t>();
        EXPECT_EQ(stored[0], c.newestAt0);
        EXPECT_EQ(stored[1], c.newestAt1);
        if (c.choice == Project::NewerVersionChoice::SaveSeparately)
        {
            // Ben's version holds his strokes alone, and Ana's stays in the history as she saved it.
            QJsonObject const history = m_server.runScript("v = client('ana').get('" + m_projectPath + "/datasets/" + m_ids[i].toStdString() + "/layers/" +
                                                           record.projectId().toStdString() +
                                                           "?all_versions=true').json()\n"
                                                           "result = {'count': len(v), 'creator': v[-1]['creator']['name'], 'name': v[-1]['name']}");
            EXPECT_EQ(history.value("count").toInt(), 2);
            EXPECT_EQ(history.value("creator").toString(), "ben");
            EXPECT_EQ(history.value("name").toString(), "Saved beside version 1");
            auto const anas = record.loadLabelMapVersion(1, nullptr);
            ASSERT_TRUE(anas);
            EXPECT_EQ((*anas->mem(0)->typed<std::uint8_t>())[0], 1);
        }
        // The working label map may have been replaced: read it again.
        std::uint8_t const shown = (*ben.pixelwise(0)->labelMap->mem(0)->typed<std::uint8_t>())[0];
        bool const replaced = c.choice == Project::NewerVersionChoice::DiscardMine;
        EXPECT_EQ(shown, replaced ? 1 : 2) << (replaced ? "Ben's window shows the newest labels" : "Ben's strokes stay on screen");
        ben.unlock();
        (void)m_ben->takeCurrentDataSet();
    }
}

// An annotator who may paint but not rename or regroup datasets: the strokes are saved when another dataset is opened,
// and when the dataset is deleted under them, keeping the strokes in a file is offered.
TEST_F(TwoClientsServerTest, AnAnnotatorWithoutTheDataRightKeepsTheirStrokesOnASwitchAndADeletion)
{
    ASSERT_NO_FATAL_FAILURE(open(2));
    m_server.runScript("assert client('ana').put('" + m_projectPath + "/permissions/ben', {'can_annotate': True}).status in (200, 204)\n");
    m_ben = Project::loadRemoteProject(m_server.url() + m_projectPath, m_server.login("ben", "secret-b"), nullptr);
    ASSERT_TRUE(m_ben && !m_ben->readOnly && !m_ben->permissions.canEditData);

    auto first = m_ben->loadDataSet(dataset(*m_ben, m_ids[0]), nullptr);
    ASSERT_TRUE(first) << first.error();
    ASSERT_NO_FATAL_FAILURE(paintUnsaved(**first));
    auto second = m_ben->loadDataSet(dataset(*m_ben, m_ids[1]), nullptr);
    ASSERT_TRUE(second) << second.error();
    auto const saved = dataset(*m_ana, m_ids[0]).pixelwise(0)->latestServerVersion();
    ASSERT_TRUE(saved && *saved) << "the switch saved the strokes";
    EXPECT_EQ((*saved)->version, 1);
    EXPECT_EQ((*saved)->creator, "ben");

    ASSERT_NO_FATAL_FAILURE(paintUnsaved(**second));
    std::vector<bool> offered;
    m_ben->setDeletedDataSetCallback([&](std::string const&, bool hasEdits) {
        offered.push_back(hasEdits);
        return std::nullopt;
    });
    (**second).unlock();
    m_server.runScript("assert client('ana').delete('" + m_projectPath + "/datasets/" + m_ids[1].toStdString() + "').status in (200, 204)\n");
    ASSERT_TRUE(m_ben->queryAndApplyNewerEvents());
    EXPECT_EQ(offered, std::vector<bool>{true}) << "keeping the strokes in a file is offered";
}

// Ben's right is taken away while he edits: his lock renewal is refused, though the server keeps his lock. Given
// back the right, his save takes the same lock up again before it uploads, without a question. A lock of his from another window is his own, not
// someone else's: he is told when it runs out. No question quotes the server's request field names.
TEST_F(TwoClientsServerTest, AnAnnotatorLockedOutByTheirOwnLockTakesItUpAgainOrIsToldWhenItEnds)
{
    ASSERT_NO_FATAL_FAILURE(open(2));
    auto const setBensRights = [this](char const* rights) {
        m_server.runScript("assert client('ana').put('" + m_projectPath + "/permissions/ben', " + rights + ").status in (200, 204)\n");
    };
    auto loaded = m_ben->loadDataSet(dataset(*m_ben, m_ids[0]), nullptr);
    ASSERT_TRUE(loaded) << loaded.error();
    DataSet& working = **loaded;
    ASSERT_TRUE(working.hasLock());
    ASSERT_NO_FATAL_FAILURE(paintUnsaved(working));

    setBensRights("{}");
    working.refreshLock();
    ASSERT_FALSE(working.hasLock()) << "the renewal was refused";
    setBensRights("{'can_annotate': True, 'can_edit_data': True}");

    std::vector<std::string> asked;
    m_ben->setFailureCallback([&](std::string question) {
        asked.push_back(question);
        return std::tuple(asked.size() == 1 ? Project::Retry : Project::Discard, std::string());
    });
    auto const saved = working.save(nullptr);
    EXPECT_TRUE(saved) << (saved ? std::string() : saved.error());
    EXPECT_TRUE(working.hasLock());
    EXPECT_TRUE(asked.empty()) << asked.front();
    auto const stored = dataset(*m_ana, m_ids[0]).pixelwise(0)->latestServerVersion();
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->creator, "ben");
    EXPECT_FALSE(dataset(*m_ben, m_ids[0]).lockedByOtherUser);

    // A second window of Ben's holds the other dataset.
    auto const second = Project::loadRemoteProject(m_server.url() + m_projectPath, m_server.login("ben", "secret-b"), nullptr);
    ASSERT_TRUE(second->loadDataSet(dataset(*second, m_ids[1]), nullptr));
    auto waiting = m_ben->loadDataSet(dataset(*m_ben, m_ids[1]), nullptr);
    ASSERT_TRUE(waiting) << waiting.error();
    EXPECT_FALSE((*waiting)->hasLock());
    QString const told = dataset(*m_ben, m_ids[1]).lockDescription();
    EXPECT_TRUE(told.startsWith("Locked by you in another window or an earlier session until ")) << told.toStdString();
    for (std::string const& question : asked)
        EXPECT_EQ(question.find("lock_token"), std::string::npos) << question;
}
