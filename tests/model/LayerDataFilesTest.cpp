/*
 * Saves, loads and deletes the files that belong to one dataset in one layer, and checks that the
 * record, the disk and the signals agree afterwards. The fixture builds a local project in a
 * temporary folder, adds one descriptor and collects the project's signals as text in m_events.
 * The tests then work through the descriptor's records: the flag given to a save decides whether
 * the data is written or removed. After a save they compare hasData, the files at the record's
 * paths and the order of the collected events.
 */
#include "model/DataDescriptor.h"

#include "CapturedLog.h"
#include "ProjectFixtures.h"
#include "model/Project.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/IoAlgorithmRegistration.h"
#include "tests/support/FaultInjection.h"
#include "tests/support/FolderSnapshot.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace Ombrelix {
namespace {

using namespace TestSupport;

// Only the voxel at (10, 20) gets a value, so a test can tell stored labels from an empty image by
// reading it and its neighbour.
std::unique_ptr<SharedImageSet> labelMapWithVoxel(std::uint8_t value)
{
    auto mem = std::make_unique<TypedImage<std::uint8_t>>(Eigen::Vector3i(64, 48, 1));
    mem->setValue(value, 10, 20);
    auto labels = std::make_unique<SharedImageSet>(std::move(mem));
    labels->setModality(Data::Modality::Label);
    return labels;
}

class LayerDataFilesTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { IO::registerIoAlgorithms(); }
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // folder.
        ASSERT_TRUE(m_dir.isValid());
        m_project = Project::createNewLocalProject(localSettings(m_dir.path()), organAndVesselLayers(), pointLayer());
        m_descriptor = &addDescriptor(*m_project, "Chest", imageMetadata(1, 1));
        // Connected only after the descriptor was added, so m_events starts empty and holds just
        // what the test itself causes.
        m_project->descriptorChanged.connect([this](DataDescriptor*) { m_events.push_back("descriptorChanged"); });
        m_project->labelMapChanged.connect([this](DataDescriptor const* d, QString const& layer) {
            EXPECT_EQ(d, m_descriptor);
            m_events.push_back("labelMapChanged " + layer.toStdString());
        });
    }

    // Declared before the project and therefore destroyed after it: the folder outlives the
    // project that works in it.
    QTemporaryDir m_dir;
    std::unique_ptr<Project> m_project;
    DataDescriptor* m_descriptor = nullptr;
    // Both signals write into this one list, so it also shows their order. Tests clear it between
    // steps.
    std::vector<std::string> m_events;
};

TEST_F(LayerDataFilesTest, PathsPutTheLayerBeforeTheDataset)
{
    auto* vessels = m_descriptor->pixelwise(1);
    QString const id = m_descriptor->id;
    EXPECT_EQ(vessels->dataPath(), m_dir.path() + "/dadoru/VesselLayer02/" + id + ".oxf");
    EXPECT_EQ(vessels->thumbnailPath(), m_dir.path() + "/thumbnails/dadoru/VesselLayer02/" + id + ".png");

    // A remote project has no local label map, so the data path is empty, while the thumbnail path
    // is an address built from the project path, dataset and layer.
    Project remote(false, Project::Remote, nullptr);
    remote.settings.path = "https://labels.example/api/v1/projects/4";
    remote.pixelwiseLayers = organAndVesselLayers();
    DataDescriptor descriptor(remote, imageMetadata(1, 1), "D7");
    ASSERT_FALSE(descriptor.pixelwiseRecords.empty());
    EXPECT_TRUE(descriptor.pixelwiseRecords[0]->dataPath().isEmpty());
    EXPECT_EQ(descriptor.pixelwiseRecords[0]->thumbnailPath(),
              "https://labels.example/api/v1/projects/4/datasets/D7/layers/OrgansLayer01/thumbnail");
}

TEST_F(LayerDataFilesTest, SavingWritesLabelMapAndThumbnailAndDeletingRemovesThem)
{
    auto* organs = m_descriptor->pixelwise(0);
    auto labels = labelMapWithVoxel(2);

    // The record goes from no data to data, so descriptorChanged comes first and the label map
    // signal follows.
    ASSERT_TRUE(organs->saveLabelMap(*labels, true, "", nullptr));
    EXPECT_TRUE(organs->hasData());
    EXPECT_TRUE(QFileInfo::exists(organs->dataPath()));
    QImage const thumbnail(organs->thumbnailPath());
    // The label map is 64 wide, so 200 is the thumbnail's own size. An image that failed to load
    // has width 0 and fails here too.
    EXPECT_EQ(thumbnail.width(), 200);
    EXPECT_EQ(m_events, (std::vector<std::string>{"descriptorChanged", "labelMapChanged OrgansLayer01"}));

    // The same state again: the label map is announced again, the record did not change.
    m_events.clear();
    ASSERT_TRUE(organs->saveLabelMap(*labels, true, "", nullptr));
    EXPECT_EQ(m_events, (std::vector<std::string>{"labelMapChanged OrgansLayer01"}));

    auto loaded = organs->loadLabelMap(nullptr);
    // Two questions in turn: did loading succeed, and is there a label map? A layer without data
    // succeeds with a null pointer, as the end of this test shows.
    ASSERT_TRUE(loaded);
    ASSERT_NE(*loaded, nullptr);
    EXPECT_EQ((*loaded)->mem(0)->typed<std::uint8_t>()->getValue(10, 20), 2);
    EXPECT_EQ((*loaded)->mem(0)->typed<std::uint8_t>()->getValue(11, 20), 0);

    m_events.clear();
    // With false the labels passed in are not stored; the label map and its thumbnail are removed
    // instead.
    ASSERT_TRUE(organs->saveLabelMap(*labels, false, "", nullptr));
    EXPECT_FALSE(organs->hasData());
    EXPECT_FALSE(QFileInfo::exists(organs->dataPath()));
    EXPECT_FALSE(QFileInfo::exists(organs->thumbnailPath()));
    EXPECT_EQ(m_events, (std::vector<std::string>{"descriptorChanged", "labelMapChanged OrgansLayer01"}));

    // Deleting what is not there is no error and leaves the record alone.
    m_events.clear();
    ASSERT_TRUE(organs->saveLabelMap(*labels, false, "", nullptr));
    EXPECT_EQ(m_events, (std::vector<std::string>{"labelMapChanged OrgansLayer01"}));

    auto none = organs->loadLabelMap(nullptr);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, nullptr);
}

TEST_F(LayerDataFilesTest, FailedWriteLeavesRecordAndSignalsAlone)
{
    auto* organs = m_descriptor->pixelwise(0);
    // Without the layer's folder the label map cannot be written, and the save does not create the
    // folder again.
    ASSERT_TRUE(QDir(m_dir.path() + "/dadoru/OrgansLayer01").removeRecursively());
    EXPECT_FALSE(organs->saveLabelMap(*labelMapWithVoxel(1), true, "", nullptr));
    EXPECT_FALSE(organs->hasData());
    EXPECT_TRUE(m_events.empty());
    // The thumbnail shows what is stored, and nothing was.
    EXPECT_FALSE(QFileInfo::exists(organs->thumbnailPath()));
}

TEST_F(LayerDataFilesTest, ClearingALayerWhoseFileCannotBeRemovedFails)
{
    auto* organs = m_descriptor->pixelwise(0);
    ASSERT_TRUE(organs->saveLabelMap(*labelMapWithVoxel(1), true, "", nullptr));
    QString const folder = QFileInfo(organs->dataPath()).path();
    // Removing a file needs write permission on its folder, not on the file, so this makes the
    // deletion fail.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // The expression is true when something went wrong: the save claimed success or the record
    // lost its data. The expected course gives false || false, which counts as the reported
    // failure checked below. hasData is read inside because the child works on its own copy of the
    // record.
    auto const outcome = runInChild([&] { return organs->saveLabelMap(*labelMapWithVoxel(1), false, "", nullptr) || organs->hasData() != true; },
                                    {std::nullopt, true});
    // Write permission has to come back, or the removal below and the cleanup of the temporary
    // folder would fail.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_TRUE(outcome.reportedFailure()) << "the save said success while the old labels stay";
    EXPECT_TRUE(QFileInfo::exists(organs->dataPath()));

    // A folder in the label map's place is no layer file: it stays with what it holds, and the clear fails.
    ASSERT_TRUE(QFile::remove(organs->dataPath()));
    ASSERT_TRUE(TestSupport::writeFile(organs->dataPath() + "/kept.txt", "kept"));
    EXPECT_FALSE(organs->saveLabelMap(*labelMapWithVoxel(1), false, "", nullptr));
    EXPECT_TRUE(QFileInfo::exists(organs->dataPath() + "/kept.txt"));
}

TEST_F(LayerDataFilesTest, AnnotationFilesFollowTheRecord)
{
    auto* points = m_descriptor->geometricAnnotations(0);
    {
        // A missing annotation file is the normal state of a new record: loading gives an empty
        // optional and logs nothing.
        CapturedLog log;
        auto const none = points->loadAnnotations(nullptr);
        ASSERT_TRUE(none) << none.error();
        EXPECT_FALSE(none->has_value());
        EXPECT_TRUE(log.empty());
    }

    std::vector<std::vector<GeometricAnnotation>> const annotations{{{1, Geometry::AlignedBox(Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(2, 3, 1))}}};
    ASSERT_TRUE(points->saveAnnotations(annotations, true, "", nullptr));
    EXPECT_TRUE(points->hasData());
    // Annotations announce only the changed record; there is no label map signal.
    EXPECT_EQ(m_events, (std::vector<std::string>{"descriptorChanged"}));
    auto const read = points->loadAnnotations(nullptr);
    // The first check rules out an error, the second an empty result; only then may the value be
    // read.
    ASSERT_TRUE(read && *read);
    auto const& loaded = **read;
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(std::get<Geometry::AlignedBox>(loaded[0][0].geometry).max(), Eigen::Vector3d(2, 3, 1));

    {
        // The block closes the file, so the broken content is on disk before the next load.
        QFile file(points->dataPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("not a property tree");
    }
    // An unreadable file is an error naming it, not "no annotations".
    auto const unreadable = points->loadAnnotations(nullptr);
    ASSERT_FALSE(unreadable);
    EXPECT_NE(unreadable.error().find(points->dataPath().toStdString()), std::string::npos) << unreadable.error();

    ASSERT_TRUE(points->saveAnnotations({}, false, "", nullptr));
    EXPECT_FALSE(points->hasData());
    EXPECT_FALSE(QFileInfo::exists(points->dataPath()));
}

}    // namespace
}    // namespace Ombrelix
