/*
 * Pins down how ProjectWrapper treats a project folder and the data a host gives it. load takes
 * the lock and refuses or upgrades the record by version, addData links, copies or updates a
 * dataset and converts the host's label map to the layer's labels, save writes the record, and
 * loadData with saveLandmarks carries points to the host and back. The tests share the fixture's
 * folder and image, and the lock file is what couples several wrappers on one folder. Refusals are
 * judged by the returned value together with the exact log lines, captured by a LogLines created
 * shortly before the call.
 */
#include "tests/plugin/HostProjectFixture.h"

#include "files/GeometricAnnotationFiles.h"
#include "model/DataDescriptor.h"
#include "model/ProjectLock.h"
#include "plugin/ProjectWrapper.h"
#include "sdk/core/PropertiesIO.h"
#include "sdk/dicom/OverlapEncoder.h"
#include "sdk/image/LabelDataComponent.h"
#include "sdk/image/PointsStorageComponent.h"

#include <QDir>
#include <QFile>

namespace Ombrelix::PluginTest {
namespace {

using Dadoru::ProjectWrapper;

// Log lines are filtered by this category, so messages from other parts of the program do not
// disturb the exact comparisons.
constexpr char category[] = "Dadoru.ProjectWrapper";

class ProjectWrapperTest : public HostProjectTest
{
protected:
    void writeVersion(int version)
    {
        // Reads the existing record and changes the version alone, so that a refusal or upgrade
        // cannot come from anything else in the file. It works on disk, and a wrapper sees the new
        // number when it loads.
        Properties root = ProjectHelpers::readRootProperties(m_folder);
        root.setParam("version", version);
        ASSERT_TRUE(PropertiesIO::writeFile(root, (m_folder + "/project.xml").toStdString()));
    }
};

TEST_F(ProjectWrapperTest, RefusesWhatItCannotOpenAndLeavesNoLock)
{
    struct Case
    {
        char const* what;
        // Run inside the loop, just before the load, because a case may change the shared project
        // on disk: the last one overwrites its version.
        std::function<std::string()> prepare;
        std::string error;
    };
    // An empty error text means that a single warning is expected instead, whose wording is not
    // checked.
    std::vector<Case> const cases{
        {"missing folder", [&] { return folder() + "/nothing"; }, "The project directory " + folder() + "/nothing does not exist"},
        {"no record", [&] { QDir().mkpath(m_dir.path() + "/empty"); return (m_dir.path() + "/empty").toStdString(); }, ""},
        {"newer record", [&] { writeVersion(24); return folder(); },
         "The project has been saved with a newer version of Ombrelix Dadoru, and cannot be opened. Please upgrade your version of the software in order to open this project."},
    };
    for (Case const& c : cases)
    {
        LogLines log;
        std::string const path = c.prepare();
        ProjectWrapper wrapper;
        EXPECT_FALSE(wrapper.load(path)) << c.what;
        EXPECT_EQ(wrapper.project(), nullptr) << c.what;
        if (!c.error.empty())
            EXPECT_EQ(log.of(Log::Error, category), std::vector<std::string>{c.error}) << c.what;
        else
            EXPECT_EQ(log.of(Log::Warning, category).size(), 1u) << c.what;
        // The wrapper is still alive at this point, so a missing lock file shows that the failed
        // load gave the lock up itself and did not leave that to the destructor.
        EXPECT_FALSE(QFile::exists(QString::fromStdString(path) + "/lock")) << c.what;
    }
}

TEST_F(ProjectWrapperTest, LockIsExclusiveAndFindingOpensACurrentLockedProjectReadOnly)
{
    {
        ProjectWrapper first;
        ASSERT_TRUE(first.load(folder()));
        EXPECT_TRUE(QFile::exists(m_folder + "/lock"));

        LogLines log;
        ProjectWrapper second;
        EXPECT_FALSE(second.load(folder()));
        EXPECT_EQ(log.of(Log::Error, category), std::vector<std::string>{"This project is currently locked"});

        ProjectWrapper finder;
        // Permits opening a project whose lock someone else holds, at the price of writing: adding
        // and saving are both refused below.
        finder.openLockedReadOnly = true;
        ASSERT_TRUE(finder.load(folder()));
        EXPECT_TRUE(finder.project()->readOnly);
        EXPECT_EQ(finder.addData(*m_image, nullptr, {}, "no"), nullptr);
        EXPECT_FALSE(finder.save());

        // The refused second load must leave the wrapper as it was, with its project still open.
        EXPECT_FALSE(first.load(folder())) << "a second load on an open wrapper";
        EXPECT_NE(first.project(), nullptr);
    }
    EXPECT_FALSE(QFile::exists(m_folder + "/lock")) << "the lock goes with its wrapper";

    // A lock held elsewhere is not removed by a refused or read-only wrapper.
    ProjectLock::Outcome outcome;
    // Takes the lock directly, standing in for another program that holds the project.
    auto lock = ProjectLock::acquire(m_folder, outcome);
    ASSERT_TRUE(lock);
    {
        ProjectWrapper finder;
        finder.openLockedReadOnly = true;
        ASSERT_TRUE(finder.load(folder()));
    }
    // The read-only wrapper has been destroyed by now. It never owned the lock, so it must not
    // have deleted the file.
    EXPECT_TRUE(QFile::exists(m_folder + "/lock"));
}

TEST_F(ProjectWrapperTest, OlderRecordIsUpgradedUnlessAnotherProgramHoldsTheProject)
{
    // 22 counts as older and 24, in the test above, as newer, which puts the current version at
    // 23.
    writeVersion(22);
    ProjectLock::Outcome outcome;
    auto lock = ProjectLock::acquire(m_folder, outcome);
    ProjectWrapper finder;
    finder.openLockedReadOnly = true;
    // Upgrading has to write the record, which a wrapper without the lock may not do, so here the
    // read-only permission does not help.
    EXPECT_FALSE(finder.load(folder()));
    // Releases the lock; without this the load below would be refused too and the upgrade never
    // reached.
    lock.reset();

    LogLines log;
    ProjectWrapper wrapper;
    ASSERT_TRUE(wrapper.load(folder()));
    EXPECT_EQ(log.of(Log::Info, category),
              std::vector<std::string>{"The project has been saved with an older version of Ombrelix Dadoru. Upgrading the project to the newer version."});
}

TEST_F(ProjectWrapperTest, AddsLinksAndUpdatesWithTagsCommentAndLabelMap)
{
    {
        ProjectWrapper wrapper;
        ASSERT_TRUE(wrapper.load(folder()));
        // Neither labels, tags nor comment: the plain link case, in which the dataset records the
        // path of the image file.
        DataDescriptor* added = wrapper.addData(*m_image, nullptr, {}, {});
        ASSERT_NE(added, nullptr);
        EXPECT_EQ(added->originalDataPath.toStdString(), m_imagePath);
        EXPECT_EQ(wrapper.project()->descriptors.size(), 1u);

        // Same file again: the dataset is updated, and returned only because something was applied.
        EXPECT_EQ(wrapper.addData(*m_image, nullptr, {}, {}), nullptr);
        auto labels = hostLabelMap("scan labels", 1);
        // The image is matched by its file, so the same descriptor comes back with labels, tags
        // and comment applied.
        DataDescriptor* updated = wrapper.addData(*m_image, labels.get(), {true, true}, "checked");
        ASSERT_EQ(updated, added);
        EXPECT_EQ(wrapper.project()->descriptors.size(), 1u);
        EXPECT_EQ(added->comments, "checked");
        EXPECT_TRUE(added->tagValues.getBool(0)) << "the true/false tag takes its bit";
        EXPECT_EQ(added->tagValues.getFloat(1), 0.f) << "a number tag is not a bit";
        EXPECT_TRUE(QFile::exists(added->pixelwise()->dataPath()));
        EXPECT_TRUE(QFile::exists(added->pixelwise()->thumbnailPath()));

        LogLines log;
        // One value for two tags. The tag list is dropped as a whole and not applied in part,
        // while the comment is still taken.
        EXPECT_EQ(wrapper.addData(*m_image, nullptr, {true}, "again"), added) << "the comment still applies";
        EXPECT_EQ(log.of(Log::Error, category), std::vector<std::string>{"Specified tag values do not match tag specification in projet, ignoring"});
        EXPECT_TRUE(wrapper.save());
    }

    ProjectWrapper reopened;
    // The first wrapper and its lock are gone, so this reads what save wrote to disk.
    ASSERT_TRUE(reopened.load(folder()));
    ASSERT_NE(reopened.findData("scan"), nullptr);
    EXPECT_EQ(reopened.findData("scan")->comments, "again");
}

TEST_F(ProjectWrapperTest, ImageWithoutFileNameIsAddedOnlyAsCopyAndNeverMatches)
{
    ProjectWrapper wrapper;
    ASSERT_TRUE(wrapper.load(folder()));
    // Made without a path, so there is no file that a link could point to.
    auto unnamed = hostImage("drawn");
    LogLines log;
    EXPECT_EQ(wrapper.addData(*unnamed, nullptr, {}, {}), nullptr);
    EXPECT_EQ(log.of(Log::Error, category),
              std::vector<std::string>{"The data does not have any filename associated to it, cannot add to database as link"});
    wrapper.copyData = true;
    // With copying on, the image is accepted, but without a file name it cannot be recognised
    // again: adding it twice gives two datasets.
    DataDescriptor* first = wrapper.addData(*unnamed, nullptr, {}, {});
    DataDescriptor* second = wrapper.addData(*unnamed, nullptr, {}, {});
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
}

TEST_F(ProjectWrapperTest, LabelMapThatCannotBeSavedGivesNoDataset)
{
    ProjectWrapper wrapper;
    ASSERT_TRUE(wrapper.load(folder()));
    QString const layerFolder = m_folder + "/dadoru/OrgansLayer01";
    // The layer's folder is replaced by a plain file of the same name, so no label map can be
    // written beneath it. Unlike taking away write permission, this also works for a user whom
    // permissions do not stop.
    QDir(layerFolder).removeRecursively();
    QFile blocker(layerFolder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    auto labels = hostLabelMap("scan labels", 1);
    // A dataset without the labels it was given would look complete, so the whole addition fails.
    EXPECT_EQ(wrapper.addData(*m_image, labels.get(), {}, {}), nullptr);
}

// The host's label map is stored where it lies on the image: stored with x reversed, its first voxel is the image's
// last of the row; beside the image it is refused and no dataset is added.
TEST_F(ProjectWrapperTest, AHostLabelMapOnAnotherGridIsStoredWhereItLiesOrRefused)
{
    ProjectWrapper wrapper;
    ASSERT_TRUE(wrapper.load(folder()));
    auto labels = hostLabelMap("scan labels", 2);
    Eigen::Matrix4d beside = Eigen::Matrix4d::Identity();
    // Shifts the map by 30 along x. The image covers x from 0 to 7, so no voxel of the map lies on
    // it.
    beside(0, 3) = 30;
    labels->setMatrix(beside, 0);
    LogLines log;
    EXPECT_EQ(wrapper.addData(*m_image, labels.get(), {}, {}), nullptr);
    EXPECT_EQ(log.of(Log::Error, category), std::vector<std::string>{"The label map of scan cannot be placed on the dataset's image: frame 1 of the label map "
                                                                     "lies outside the image: first voxel at (30, 0, 0) (the image (0, 0, 0))"});
    EXPECT_TRUE(wrapper.project()->descriptors.empty());

    Eigen::Matrix4d reversed = Eigen::Matrix4d::Identity();
    reversed(0, 0) = -1;
    // Together with the -1 above this maps x to 7 - x: the labelled voxel 0 lands on 7 and voxel 7
    // on 0, still exactly on the image's grid.
    reversed(0, 3) = 7;
    labels->setMatrix(reversed, 0);
    DataDescriptor* added = wrapper.addData(*m_image, labels.get(), {}, {});
    ASSERT_NE(added, nullptr);
    auto stored = added->pixelwise()->loadLabelMap(nullptr);
    // Two checks: the outer one for the result of loading, the inner one for the label map it
    // holds.
    ASSERT_TRUE(stored && *stored);
    std::vector<std::uint8_t> expected(8 * 6, 0);
    expected[7] = 2;
    EXPECT_EQ(TestSupport::values<std::uint8_t>(*(*stored)->mem(0)), expected);
}

// A host's label map of a DICOM segmentation whose segments overlap holds codes for their combinations: each segment
// is stored under the layer's label of its name, the later one holding the voxels they share, and the log names the
// overlap and the label that holds it.
TEST_F(ProjectWrapperTest, AHostLabelMapOfOverlappingSegmentsIsStoredUnderTheLabelsOfTheirNames)
{
    ProjectWrapper wrapper;
    ASSERT_TRUE(wrapper.load(folder()));
    auto labels = hostLabelMap("scan labels", 2);
    MemImage& codes = *labels->mem(0);
    // hostLabelMap has put 2 into voxel 0, so the first three voxels now hold the codes 2, 1 and
    // 3.
    static_cast<std::uint8_t*>(codes.data())[1] = 1;
    static_cast<std::uint8_t*>(codes.data())[2] = 3;
    Dicom::OverlapEncoderComponent encoder;
    encoder.setSegments({{1, -1, {"Liver", {1, 0, 0, 1}}}, {2, -1, {"Spleen", {0, 1, 0, 1}}}});
    // Segments are numbered from 1, but the codes list them by position from 0: code 1 is Liver,
    // code 2 is Liver and Spleen together, code 3 is Spleen.
    encoder.setCodes({{1, {0}}, {2, {0, 1}}, {3, {1}}});
    labels->components().add(std::make_unique<Dicom::OverlapEncoderComponent>())->assign(encoder);
    auto& names = labels->components().getOrCreate<LabelDataComponent>();
    // The combination gets a name of its own, as in a host, although the layer has no label called
    // "Liver + Spleen". The shared voxel is therefore resolved through the encoder's segments and
    // not by this name.
    for (auto const& [code, name] : std::map<int, std::string>{{1, "Liver"}, {2, "Liver + Spleen"}, {3, "Spleen"}})
        names.setLabelConfig(code, {name, {1, 1, 1, 1}});

    LogLines log;
    DataDescriptor* added = wrapper.addData(*m_image, labels.get(), {}, {});
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(log.of(Log::Warning, category), std::vector<std::string>{"The label map of scan: Liver and Spleen overlap in 1 voxel; the layer "
                                                                       "\"Organs\" holds one label a voxel, so Spleen holds them there"});
    auto stored = added->pixelwise()->loadLabelMap(nullptr);
    ASSERT_TRUE(stored && *stored);
    std::vector<std::uint8_t> expected(8 * 6, 0);
    // In the layer, Liver is 1 and Spleen 2. Voxel 0 is shared and goes to the later segment,
    // Spleen; voxel 1 is Liver; voxel 2 held code 3 and becomes Spleen's 2.
    expected[0] = 2;
    expected[1] = 1;
    expected[2] = 2;
    EXPECT_EQ(TestSupport::values<std::uint8_t>(*(*stored)->mem(0)), expected);
}

// A host's label map is taken as the layer's labels only where they define its values: a segmentation's segments are
// renumbered to the labels of their names, and a map holding values no label defines, or a segmentation none of
// whose segments a label is named like, is refused naming why, before anything is added. Before, each was stored as
// it came: the segments under their own numbers, the values where saving the dataset refuses them.
TEST_F(ProjectWrapperTest, AHostLabelMapIsRefusedWhereTheLayerDefinesNoneOfItsValuesOrSegments)
{
    // Builds a segmentation without overlaps, in which each code stands for one segment and both
    // count from 1 in the order of the names.
    auto const segmentation = [](std::vector<std::string> const& segments) {
        auto labels = hostLabelMap("scan labels", 1);
        // Voxel 0 holds 1 and voxel 1 the number of the last segment: 1, 1 for one segment and 1,
        // 2 for two.
        static_cast<std::uint8_t*>(labels->mem(0)->data())[1] = std::uint8_t(segments.size());
        Dicom::OverlapEncoderComponent encoder;
        std::vector<Dicom::OverlapEncoderComponent::Segment> described;
        std::map<int, std::vector<int>> codes;
        auto& names = labels->components().getOrCreate<LabelDataComponent>();
        for (std::size_t index = 0; index < segments.size(); ++index)
        {
            described.push_back({int(index) + 1, -1, {segments[index], {1, 0, 0, 1}}});
            codes[int(index) + 1] = {int(index)};
            names.setLabelConfig(int(index) + 1, {segments[index], {1, 1, 1, 1}});
        }
        encoder.setSegments(described);
        encoder.setCodes(codes);
        labels->components().add(std::make_unique<Dicom::OverlapEncoderComponent>())->assign(encoder);
        return labels;
    };
    struct Case
    {
        char const* name;
        std::unique_ptr<SharedImageSet> labels;
        std::string error;
        // The first two voxels expected in the stored map; left empty where the case expects a
        // refusal.
        std::vector<std::uint8_t> stored = {};
    };
    // Filled by push_back because a Case owns its label map and cannot be copied out of an
    // initialiser list.
    std::vector<Case> cases;
    cases.push_back({"the value 25", hostLabelMap("scan labels", 25),
                     "The label map of scan holds the value 25 (1 voxel), which no label of the layer \"Organs\" defines"});
    cases.push_back({"the value 253", hostLabelMap("scan labels", 253),
                     "The label map of scan holds the value 253 (1 voxel), which no label of the layer \"Organs\" defines"});
    cases.push_back({"a segment no label is named like", segmentation({"Pancreas"}),
                     "The label map of scan cannot be imported: No label of the layer \"Organs\" is named \"Pancreas\", the segment of the segmentation"});
    // The numbers are swapped against the layer's, so the voxels 1, 2 must be stored as 2, 1.
    // Copying the values unchanged would turn Spleen into Liver without any message.
    cases.push_back({"Spleen numbered 1 and Liver 2", segmentation({"Spleen", "Liver"}), "", {2, 1}});
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new wrapper for each case. save is not called, so a later case does not find a dataset
        // left by an earlier one, and the lock is released at the end of each turn.
        ProjectWrapper wrapper;
        ASSERT_TRUE(wrapper.load(folder()));
        LogLines log;
        DataDescriptor* added = wrapper.addData(*m_image, c.labels.get(), {}, {});
        if (!c.error.empty())
        {
            EXPECT_EQ(added, nullptr);
            EXPECT_EQ(log.of(Log::Error, category), std::vector<std::string>{c.error});
            EXPECT_TRUE(wrapper.project()->descriptors.empty());
            continue;
        }
        ASSERT_NE(added, nullptr);
        auto stored = added->pixelwise()->loadLabelMap(nullptr);
        ASSERT_TRUE(stored && *stored);
        std::vector<std::uint8_t> const voxels = TestSupport::values<std::uint8_t>(*(*stored)->mem(0));
        EXPECT_EQ(std::vector<std::uint8_t>(voxels.begin(), voxels.begin() + 2), c.stored);
    }
}

TEST_F(ProjectWrapperTest, LandmarksGoBackWithTheirTypesAndStoredBoxesStay)
{
    ProjectWrapper wrapper;
    ASSERT_TRUE(wrapper.load(folder()));
    DataDescriptor* dataset = wrapper.addData(*m_image, nullptr, {}, "x");
    ASSERT_NE(dataset, nullptr);
    QString const annotations = dataset->geometricAnnotations()->dataPath();
    // One frame with a point of type 1 and a box of type 2, written straight to the dataset's file
    // so that loading has to find both there.
    IO::FrameAnnotations stored(1);
    stored[0].push_back({1, Eigen::Vector3d(1, 2, 0)});
    stored[0].push_back({2, Geometry::AlignedBox(Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(3, 3, 0))});
    ASSERT_TRUE(IO::saveGeometricAnnotations(stored, annotations));

    OwningDataList loaded = wrapper.loadData(dataset, true, false);
    ASSERT_EQ(loaded.size(), 1u) << "no label map yet";
    auto* image = static_cast<SharedImageSet*>(loaded[0]);
    auto* storage = image->components().get<PointsStorageComponent>();
    ASSERT_NE(storage, nullptr);
    // The point arrives as a point set named after its type. The box has no counterpart among the
    // point sets, so the host cannot hand it back and saving has to keep it from the file.
    EXPECT_EQ(storage->names(), std::vector<std::string>{"Base"});

    // Matched to type 0 in spite of its lower case and number; the second set matches no type and
    // is skipped with a warning.
    storage->getOrCreate<PointsOnImage>("apex 2")->addImagePoint({4, 4, 0}, 0);
    storage->getOrCreate<PointsOnImage>("Unknown")->addImagePoint({5, 5, 0}, 0);
    LogLines log;
    ASSERT_TRUE(wrapper.saveLandmarks(image));
    EXPECT_EQ(log.of(Log::Warning, category), std::vector<std::string>{"Point set Unknown matches no landmark type of the layer, skipping"});

    auto const& types = wrapper.project()->geometricAnnotations()->types();
    Utils::Expected<IO::FrameAnnotations> back = IO::loadGeometricAnnotations(annotations, 1, types);
    ASSERT_TRUE(back) << back.error();
    // The box, the original Base and the new Apex. The box was stored second and now comes first:
    // what is kept from the file is followed by the points written anew, so Base is not doubled.
    ASSERT_EQ((*back)[0].size(), 3u);
    EXPECT_EQ((*back)[0][0].type, 2u) << "the box stays";
    EXPECT_EQ((*back)[0][1].type, 1u);
    EXPECT_EQ((*back)[0][2].type, 0u);
    EXPECT_EQ(std::get<Eigen::Vector3d>((*back)[0][2].geometry), Eigen::Vector3d(4, 4, 0));

    auto bare = hostImage("bare");
    // An image that did not come from loadData carries no id, so there is no dataset its landmarks
    // could be saved to.
    EXPECT_FALSE(wrapper.saveLandmarks(bare.get())) << "no id";
}

}    // namespace
}    // namespace Ombrelix::PluginTest
