// Two clients open the same remote project on the labels-server stand-in: what one does reaches the other through the
// server's events, and a dataset held by one cannot be deleted by the other.
#include "files/Saving.h"
#include "model/DataDescriptor.h"
#include "model/DataSet.h"
#include "model/Project.h"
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
#include <memory>
#include <string>
#include <vector>

using namespace Ombrelix;
using namespace Ombrelix::Testing;

namespace {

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

    DataSet::PixelwiseData& layer = *working.pixelwise(0);
    auto* const painted = layer.labelMap->mem(0)->typed<std::uint8_t>();
    ASSERT_NE(painted, nullptr);
    for (std::size_t i = 0; i < painted->elementCount(); ++i)
        (*painted)[i] = static_cast<std::uint8_t>(i % 3);
    layer.labelMap->get(0)->setDirtyMem();
    layer.refreshFlagsByHistogram();
    layer.incrementDataTimestamp();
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
    EXPECT_EQ(TestSupport::values<std::uint8_t>(*(*downloaded)->mem(0)), TestSupport::values<std::uint8_t>(*painted));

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
