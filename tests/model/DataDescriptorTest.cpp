/*
 * Covers how a dataset's descriptor mirrors its project, survives being written to a record and
 * read again, links to related datasets and announces changes. Records go through recordOf(),
 * which writes the descriptor into Properties and passes them through XML, so DataDescriptor::load
 * gets what a project file would give it. Several tests then edit such a record by hand to reach
 * optional, surplus or malformed values. Related data and change signals are tested on descriptors
 * that belong to a project, because links are resolved through it and changes are announced by it.
 */
#include "model/DataDescriptor.h"
#include "model/Project.h"

#include "ProjectFixtures.h"
#include "sdk/core/Properties.h"
#include "sdk/core/PropertiesIO.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

using namespace Ombrelix;
using namespace Ombrelix::TestSupport;

namespace {

/// A local project in /projects/Lungs with two pixelwise layers, one geometric layer and a bool tag.
std::unique_ptr<Project> localProject(Project::Type type = Project::Local)
{
    auto project = std::make_unique<Project>(false, type, nullptr);
    // A remote project has a web address as its path, a local one a folder; the data paths of the
    // records depend on this difference.
    project->settings.path = type == Project::Remote ? "https://labels.example/api/v1/projects/4" : "/projects/Lungs";
    project->settings.projectType = Flags<Project::ProjectType>{Project::Pixelwise, Project::GeometricAnnotations};
    project->pixelwiseLayers = organAndVesselLayers();
    project->geometricAnnotationLayers = pointLayer();
    project->tagSystem().appendNewBoolTag("Reviewed", Qt::red);
    return project;
}

/// The record as it comes back from a project file.
Properties throughXml(Properties const& record)
{
    Properties root;
    // The record is wrapped in a named group under a root and taken out again by that name after
    // reading.
    root.addSubProperties("record")->copyFrom(record);
    auto read = PropertiesIO::readXML(*PropertiesIO::write(root));
    EXPECT_TRUE(read.hasValue());
    // Returned as a copy, because the tree it belongs to is released with the local result.
    return *(*read)->subProperties("record");
}

Properties recordOf(DataDescriptor const& descriptor)
{
    Properties record;
    descriptor.configuration(&record);
    return throughXml(record);
}

}    // namespace

// A new descriptor has one record per project layer, in the project's order, one value per tag and
// one flag per frame. Focus and related selection start at -1, meaning none.
TEST(DataDescriptor, ConstructionMirrorsTheProjectsLayersAndTags)
{
    auto project = localProject();
    DataDescriptor descriptor(*project, imageMetadata(1, 3), "Dataset00001");
    EXPECT_EQ(descriptor.pixelwiseRecords.size(), 2u);
    EXPECT_EQ(descriptor.geometricRecords.size(), 1u);
    // The record points at the project's own layer object, so the project has to outlive the
    // descriptor.
    EXPECT_EQ(descriptor.pixelwiseRecords[1]->layer, project->pixelwiseLayers[1].get());
    EXPECT_EQ(descriptor.tagValues.values().size(), 1u);
    EXPECT_EQ(descriptor.consideredAnnotated, std::vector<bool>(3, false));
    EXPECT_EQ(descriptor.focus, -1);
    EXPECT_EQ(descriptor.selectedRelatedDataIndex(), -1);

    // A path is built from the project folder, a folder per kind of layer, the layer's identifier
    // and the dataset's identifier. That makes the dataset identifier part of a file name.
    EXPECT_EQ(descriptor.pixelwiseRecords[1]->dataPath(), "/projects/Lungs/dadoru/VesselLayer02/Dataset00001.oxf");
    EXPECT_EQ(descriptor.geometricRecords[0]->dataPath(), "/projects/Lungs/geometricAnnotations/PointsLayer03/Dataset00001.txt");
    EXPECT_EQ(descriptor.pixelwiseRecords[0]->projectId(), "OrgansLayer01");

    auto remote = localProject(Project::Remote);
    DataDescriptor remoteDescriptor(*remote, imageMetadata(1, 1), "17");
    // Layers of a remote project have no local file, which an empty path expresses.
    EXPECT_EQ(remoteDescriptor.pixelwiseRecords[0]->dataPath(), "");
    EXPECT_EQ(remoteDescriptor.geometricRecords[0]->dataPath(), "");

    // The constructor tolerates a negative frame count, while reading a record with one is
    // refused.
    DataDescriptor negative(*project, imageMetadata(1, -4), "Dataset00002");
    EXPECT_TRUE(negative.consideredAnnotated.empty()) << "a negative frame count allocates nothing";
}

TEST(DataDescriptor, CreateKeepsATrailingSlashOnlyInTheOriginalPath)
{
    auto project = localProject();
    auto descriptor = DataDescriptor::create(*project, "Scan", imageMetadata(5, 1), fileSource("/data/dicom/series/"));
    // The source path is cleaned of the slash, while the original path keeps the text as it was
    // given.
    EXPECT_EQ(descriptor->dataSource.path, "/data/dicom/series");
    EXPECT_EQ(descriptor->originalDataPath, "/data/dicom/series/");
    EXPECT_EQ(descriptor->id.size(), 12);
    EXPECT_GT(descriptor->importTime, 0u);
    // A fresh dataset counts as last edited at the moment of its import.
    EXPECT_EQ(descriptor->importTime, descriptor->latestEditTime);
}

TEST(DataDescriptor, RecordRoundTripKeepsEveryField)
{
    auto project = localProject();
    DataDescriptor& other = addDescriptor(*project, "Other", imageMetadata(1, 1));
    // The dataset has 40 slices, so its record includes the 3D window values, and 3 frames, so
    // focus 2 is its last frame. The name has letters beyond ASCII to test the text encoding.
    DataDescriptor& descriptor = addDescriptor(*project, "Ünïcode scan", imageMetadata(40, 3), fileSource("/projects/Lungs/imported/scan.nii"));
    descriptor.focus = 2;
    descriptor.imageMetadata.modality = 2;
    descriptor.imageMetadata.shift = -1024;
    descriptor.imageMetadata.scale = 0.5;
    descriptor.imageMetadata.topDown = false;
    descriptor.imageMetadata.patientName = "Doe^Jane";
    descriptor.imageMetadata.seriesInstanceUID = "1.2.840.1";
    descriptor.imageMetadata.grouping = {"P1|||Doe^Jane", "S1|||CT", "X1|||Axial"};
    descriptor.viewerMetadata = {400, 40, 1500, -600, {{"Lung", 1500, -600}, {"Bone", 2000, 300}}, {1, 2, 3}, {60, 40, 30}};
    descriptor.comments = "line one\nline two";
    descriptor.readOnly = true;
    descriptor.tagValues.setBool(0, true);
    descriptor.considerFrameAnnotated(0, true);
    descriptor.considerFrameAnnotated(2, true);
    // The timestamps are set on the second pixelwise layer and on the geometric one, so a mix-up
    // in their shared list would show.
    descriptor.pixelwiseRecords[1]->fileTimestamp() = 77;
    descriptor.geometricRecords[0]->fileTimestamp() = 99;
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    pose(0, 3) = 12.5;
    ASSERT_TRUE(descriptor.addRelatedData({other.id, pose}));
    // Selected after the link exists, because an index is cut to the entries present when it is
    // set.
    descriptor.setSelectedRelatedDataIndex(0);

    Properties const record = recordOf(descriptor);
    EXPECT_EQ(record.subProperties("dataSource")->findParam("path")->value, "/projects/Lungs/imported/scan.nii");
    EXPECT_EQ(record.findParam("originalDataPath")->value, "imported/scan.nii") << "stored relative to the project folder";

    // The last argument lists the files that exist. Whether a layer has data comes from this list,
    // so just the second pixelwise layer will report some.
    auto read = DataDescriptor::load(*project, record, {descriptor.pixelwiseRecords[1]->dataPath()});
    // Comparing the two records finds values changed by reading, but not a field that was never
    // written. The single checks below are needed for that.
    EXPECT_EQ(recordOf(*read), record);
    EXPECT_EQ(read->id, descriptor.id);
    EXPECT_EQ(read->name, descriptor.name);
    // The relative path from the record is joined to the project folder again.
    EXPECT_EQ(read->originalDataPath, "/projects/Lungs/imported/scan.nii");
    EXPECT_EQ(read->dataSource, descriptor.dataSource);
    EXPECT_EQ(read->importTime, descriptor.importTime);
    EXPECT_EQ(read->imageMetadata.spacing, descriptor.imageMetadata.spacing);
    EXPECT_EQ(read->imageMetadata.grouping, descriptor.imageMetadata.grouping);
    EXPECT_EQ(read->viewerMetadata.windowingPresets, descriptor.viewerMetadata.windowingPresets);
    EXPECT_EQ(read->viewerMetadata.level3d, -600);
    EXPECT_EQ(read->viewerMetadata.roiUpper, descriptor.viewerMetadata.roiUpper);
    EXPECT_EQ(read->tagValues, descriptor.tagValues);
    // Frames 0 and 2 were flagged and frame 1 was not, so the gap between them has to survive.
    EXPECT_EQ(read->consideredAnnotated, (std::vector<bool>{true, false, true}));
    EXPECT_TRUE(read->anyConsideredAnnotated);
    EXPECT_EQ(read->pixelwiseRecords[1]->fileTimestamp(), 77u);
    EXPECT_EQ(read->geometricRecords[0]->fileTimestamp(), 99u);
    EXPECT_FALSE(read->pixelwiseRecords[0]->hasData());
    EXPECT_TRUE(read->pixelwiseRecords[1]->hasData()) << "its file was listed as existing";
    ASSERT_EQ(read->relatedData.size(), 1u);
    EXPECT_EQ(read->relatedData[0].toWorld, pose);
    EXPECT_EQ(read->selectedRelatedDataIndex(), 0);
    EXPECT_TRUE(read->readOnly);
}

TEST(DataDescriptor, RecordPathsAndOptionalKeys)
{
    auto project = localProject();
    // Addresses have to pass unchanged in both directions, including upper case, the three slashes
    // of a file URL and a query. Treated as a path, they would be cleaned or joined to the project
    // folder.
    for (char const* address : {"https://pacs.example/wado/series/1", "pacs://archive/1.2.3", "HTTP://Example.org/Scan.nii",
                                "file:///data/ct20?series=1.2.826.0.1.3680043.8.498.1"})
    {
        DataDescriptor& descriptor = addDescriptor(*project, "Web", imageMetadata(1, 1), fileSource(address));
        Properties const record = recordOf(descriptor);
        EXPECT_EQ(record.findParam("originalDataPath")->value, address) << "web, PACS and file URLs are kept";
        EXPECT_EQ(DataDescriptor::load(*project, record, {})->originalDataPath, address);
    }
    // Earlier versions cleaned a file URL as if it were a path before storing it.
    Properties stored = recordOf(addDescriptor(*project, "Stored", imageMetadata(1, 1)));
    stored.setParam("originalDataPath", std::string("file:/data/ct20?series=1.2.826.0.1.3680043.8.498.1"));
    // It comes back exactly as stored: the single slash is neither repaired nor taken for a path
    // relative to the project folder.
    EXPECT_EQ(DataDescriptor::load(*project, stored, {})->originalDataPath, "file:/data/ct20?series=1.2.826.0.1.3680043.8.498.1");

    DataDescriptor& flat = addDescriptor(*project, "Flat", imageMetadata(1, 2));
    flat.viewerMetadata.window3d = 5;
    Properties record = recordOf(flat);
    EXPECT_FALSE(record.hasParam("window3d")) << "2D records carry no 3D window";
    record.setParam("window3d", 9.0);
    // The reader follows the slice count and ignores the key even when a 2D record has one, so the
    // value stays 0 and not 9.
    EXPECT_EQ(DataDescriptor::load(*project, record, {})->viewerMetadata.window3d, 0.0);

    record.removeParam("consideredAnnotatedIfEmpty");
    // A missing key gives no flags at all rather than one false flag for each of the two frames.
    EXPECT_TRUE(DataDescriptor::load(*project, record, {})->consideredAnnotated.empty());

    // The list is read by position: the pixelwise layers first, then the geometric ones. With one
    // entry, the first layer gets 5 and the others stay at 0.
    record.setParam("dataFileTimestamps", std::vector<std::uint64_t>{5});
    auto fewer = DataDescriptor::load(*project, record, {});
    EXPECT_EQ(fewer->pixelwiseRecords[0]->fileTimestamp(), 5u);
    EXPECT_EQ(fewer->pixelwiseRecords[1]->fileTimestamp(), 0u);
    EXPECT_EQ(fewer->geometricRecords[0]->fileTimestamp(), 0u);
    record.setParam("dataFileTimestamps", std::vector<std::uint64_t>{1, 2, 3, 4, 5});
    // Of five entries the first three are used, so the geometric layer gets the third and the
    // surplus is ignored.
    EXPECT_EQ(DataDescriptor::load(*project, record, {})->geometricRecords[0]->fileTimestamp(), 3u);
}

// The stored size is an upper limit, not a promise. Entries are read from "0" onwards until one is
// missing, so "2" is never reached once "1" is absent.
TEST(DataDescriptor, RelatedDataGroupIsReadUpToTheFirstGap)
{
    auto project = localProject();
    Properties record = recordOf(addDescriptor(*project, "A", imageMetadata(1, 1)));
    Properties* related = record.addSubProperties("relatedData");
    related->setParam("size", 3);
    related->setParam("selectedRelatedData", 5);
    related->addSubProperties("0")->setParam("ID", "First");
    related->addSubProperties("2")->setParam("ID", "Third");
    auto read = DataDescriptor::load(*project, record, {});
    ASSERT_EQ(read->relatedData.size(), 1u);
    EXPECT_EQ(read->relatedData[0].id, "First");
    EXPECT_FALSE(read->relatedData[0].toWorld.has_value());
    EXPECT_EQ(read->selectedRelatedDataIndex(), 0) << "5 is cut to the last entry";

    related->setParam("size", 0);
    // Without entries there is nothing to select, so the stored 5 becomes -1.
    EXPECT_EQ(DataDescriptor::load(*project, record, {})->selectedRelatedDataIndex(), -1);
    // Memory must not be reserved by this number; reading still ends at the missing "1".
    related->setParam("size", std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(DataDescriptor::load(*project, record, {})->relatedData.size(), 1u) << "a huge size reads only what is there";
}

// Each case damages one thing in a sound record and expects the exact message, so the order of the
// checks in load matters as soon as a record has more than one defect.
TEST(DataDescriptor, MalformedRecordsAreRefusedWithTheirMessages)
{
    auto project = localProject();
    // With 3 frames, the flag range "1-5" used below goes beyond the end.
    Properties const good = recordOf(addDescriptor(*project, "A", imageMetadata(4, 3)));
    struct Case
    {
        char const* what;
        std::function<void(Properties&)> spoil;
        std::string message;
    };
    std::vector<Case> const cases = {
        {"no identifier", [](Properties& r) { r.removeParam("identifier"); }, "Missing descriptor identifier"},
        {"empty identifier", [](Properties& r) { r.setParam("identifier", ""); }, "Descriptor identifier is empty"},
        {"identifier leaving the folder", [](Properties& r) { r.setParam("identifier", "../../home"); }, "Invalid descriptor identifier"},
        {"identifier with a slash", [](Properties& r) { r.setParam("identifier", "a/b"); }, "Invalid descriptor identifier"},
        {"identifier with a dot", [](Properties& r) { r.setParam("identifier", ".."); }, "Invalid descriptor identifier"},
        {"no name", [](Properties& r) { r.removeParam("name"); }, "Missing descriptor name"},
        {"no data path", [](Properties& r) { r.removeParam("originalDataPath"); }, "Missing descriptor data path"},
        {"no data source", [](Properties& r) { r = withoutGroup(r, "dataSource"); }, "Missing data source"},
        {"data source without path", [](Properties& r) { r.subProperties("dataSource")->removeParam("path"); }, "Missing data source path"},
        {"no tags", [](Properties& r) { r = withoutGroup(r, "tags"); }, "Missing descriptor tags"},
        {"no time stamps", [](Properties& r) { r.removeParam("dataFileTimestamps"); }, "Missing data timestamps"},
        {"negative frame count", [](Properties& r) { r.setParam("images", -1); }, "Invalid descriptor frame count"},
        {"huge frame count", [](Properties& r) { r.setParam("images", 2147483647); }, "Invalid descriptor frame count"},
        {"negative width", [](Properties& r) { r.setParam("width", -64); }, "Invalid descriptor image size"},
        {"negative channels", [](Properties& r) { r.setParam("channels", -1); }, "Invalid descriptor image size"},
        {"frame count beyond 32 bits", [](Properties& r) { r.setParam("images", 4294967296LL); }, "Invalid descriptor value 'images'"},
        {"text as a number", [](Properties& r) { r.setParam("focus", "first"); }, "Invalid descriptor value 'focus'"},
        {"spacing of two values", [](Properties& r) { r.setParam("spacing", std::vector<double>{1, 2}); }, "Invalid descriptor value 'spacing'"},
        {"frame flags beyond the frames", [](Properties& r) { r.setParam("consideredAnnotatedIfEmpty", "1-5"); }, "Range number higher than expected"},
        {"frame flags that are no number", [](Properties& r) { r.setParam("consideredAnnotatedIfEmpty", "x"); }, "Expected number"},
        {"negative related size",
         [](Properties& r) { r.addSubProperties("relatedData")->setParam("size", -2); }, "Invalid related data size"},
    };
    for (Case const& c : cases)
    {
        // Starts again from the sound record, so that the damage of one case is not carried into
        // the next.
        Properties record = good;
        c.spoil(record);
        EXPECT_EQ(runtimeErrorOf([&] { DataDescriptor::load(*project, record, {}); }), c.message) << c.what;
    }
}

// Adding a link on one dataset also adds the reverse link on the other, and removing it clears
// both sides. The pose belongs to the side that was given it.
TEST(DataDescriptor, RelatedDataLinksBothWays)
{
    auto project = localProject();
    DataDescriptor& a = addDescriptor(*project, "A", imageMetadata(1, 1));
    DataDescriptor& b = addDescriptor(*project, "B", imageMetadata(40, 1));
    int changes = 0;
    a.relatedDataChanged.connect([&] { ++changes; });

    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity() * 2;
    EXPECT_TRUE(a.addRelatedData({b.id, pose}));
    // A second link to the same dataset is refused even though its pose differs, and the stored
    // pose stays as it was.
    EXPECT_FALSE(a.addRelatedData({b.id, std::nullopt})) << "already linked";
    EXPECT_FALSE(a.addRelatedData({a.id, std::nullopt})) << "not to itself";
    ASSERT_EQ(b.relatedData.size(), 1u);
    EXPECT_EQ(b.relatedData[0].id, a.id);
    // The reverse link gets no pose; none is derived from the one given, for example by inverting
    // it.
    EXPECT_FALSE(b.relatedData[0].toWorld.has_value());
    EXPECT_EQ(a.relatedData[0].toWorld, pose);

    a.setSelectedRelatedDataIndex(0);
    EXPECT_EQ(a.selectedRelatedDataDescriptor(), &b);
    // One slice stands against 40. Both have to be 2D or both 3D, and the topDown setting has to
    // agree as well, which the two changes to b show in turn.
    EXPECT_FALSE(a.isRelatedDimensionCompatible()) << "2D against 3D";
    b.imageMetadata.slices = 1;
    EXPECT_TRUE(a.isRelatedDimensionCompatible());
    b.imageMetadata.topDown = false;
    EXPECT_FALSE(a.isRelatedDimensionCompatible());

    EXPECT_TRUE(a.removeRelatedData(b.id));
    EXPECT_TRUE(a.relatedData.empty());
    EXPECT_TRUE(b.relatedData.empty());
    EXPECT_EQ(a.selectedRelatedData(), nullptr);
    EXPECT_FALSE(a.removeRelatedData(b.id));
    // One announcement for the accepted link and one for its removal; the refused calls add none.
    EXPECT_EQ(changes, 2);

    a.relatedData.push_back({"GoneDataset1", std::nullopt});    // its dataset was deleted
    // An entry can be removed even when no dataset with its identifier exists to clear the reverse
    // link on.
    EXPECT_TRUE(a.removeRelatedData("GoneDataset1"));
    EXPECT_EQ(changes, 3);
}

// An index above the end is cut to the last entry, here from 7 to 2. A negative one is kept as it
// is, and the lookups treat it as no selection.
TEST(DataDescriptor, SelectionIndexIsCutToTheEntries)
{
    auto project = localProject();
    DataDescriptor& a = addDescriptor(*project, "A", imageMetadata(1, 1));
    a.relatedData = {{"One", std::nullopt}, {"Two", std::nullopt}, {"Three", std::nullopt}};
    a.setSelectedRelatedDataIndex(7);
    EXPECT_EQ(a.selectedRelatedDataIndex(), 2);
    ASSERT_NE(a.selectedRelatedData(), nullptr);
    EXPECT_EQ(a.selectedRelatedData()->id, "Three");
    // The entry exists, but its identifier leads to no dataset, so the entry and the descriptor
    // have to be tested for null separately.
    EXPECT_EQ(a.selectedRelatedDataDescriptor(), nullptr) << "no such dataset in the project";
    a.setSelectedRelatedDataIndex(-3);
    EXPECT_EQ(a.selectedRelatedDataIndex(), -3);
    EXPECT_EQ(a.selectedRelatedData(), nullptr);
    EXPECT_EQ(a.selectedRelatedDataDescriptor(), nullptr);
    // With no related dataset to compare, the answer is false.
    EXPECT_FALSE(a.isRelatedDimensionCompatible());
}

// One running count covers the whole test, so each expected number includes the changes before it.
TEST(DataDescriptor, LicenceAndFrameFlagsAnnounceOnlyChanges)
{
    auto project = localProject();
    ASSERT_TRUE(project->datasetLicenses.defineNewLicenses({DatasetLicenseSystem::DatasetLicense("CcBy", {})}));
    DataDescriptor& a = addDescriptor(*project, "A", imageMetadata(1, 3));
    int changes = 0;
    project->descriptorChanged.connect([&](DataDescriptor* descriptor) { changes += descriptor == &a; });

    // The project defines "CcBy" alone, so this identifier is ignored and nothing is announced.
    a.setDatasetLicenseId("Unknown");
    EXPECT_EQ(a.datasetLicenseId(), "");
    a.setDatasetLicenseId("CcBy");
    // The second call sets the same licence and must not count, so the total stays at 1.
    a.setDatasetLicenseId("CcBy");
    EXPECT_EQ(changes, 1);
    // An empty identifier is accepted although it names no defined licence: it removes the current
    // one.
    a.setDatasetLicenseId("");
    EXPECT_EQ(changes, 2);

    // The frames are 0 to 2; a frame beyond them is ignored instead of extending the flags.
    a.considerFrameAnnotated(5, true);
    EXPECT_EQ(changes, 2) << "no frame 5";
    a.considerFrameAnnotated(1, true);
    // Without a frame number the question is whether any frame is flagged, so it turns false again
    // once the one flag is cleared.
    EXPECT_TRUE(a.isConsideredAnnotated(std::nullopt));
    EXPECT_TRUE(a.isConsideredAnnotated(1));
    // Asking for a frame that does not exist gives false and not an error.
    EXPECT_FALSE(a.isConsideredAnnotated(9));
    a.considerFrameAnnotated(1, false);
    EXPECT_FALSE(a.isConsideredAnnotated(std::nullopt));
    EXPECT_EQ(changes, 4);

    a.pixelwiseRecords[0]->setHasData(true);
    a.pixelwiseRecords[0]->setHasData(true);
    // Setting the flag twice adds one change to the four before it.
    EXPECT_EQ(changes, 5);
    // The first layer has data, but the dataset reports data for active layers, and none is active
    // yet.
    EXPECT_FALSE(a.hasData()) << "no active layers";
    EXPECT_EQ(a.pixelwise(), nullptr);
    project->setActivePixelwise(0);
    EXPECT_TRUE(a.hasData());
    // Called without an index, pixelwise() follows the project's active layer and is null while
    // there is none.
    EXPECT_EQ(a.pixelwise(), a.pixelwiseRecords[0].get());
}
