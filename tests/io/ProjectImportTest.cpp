/*
 * Runs Project::importDescriptorsFromProject between two projects on disk and checks what it
 * reports, writes and signals. The fixture builds both folders anew for each test, with one
 * dataset for nearly each outcome an import can have. Tests then compare the result's counters and
 * messages with the target's descriptors, files and recorded signals. A dry run goes through the
 * same call and must leave the target as it was. Other tests cover forced copying, differing
 * definitions, refused project pairs, links leading elsewhere and a copy that fails.
 */
#include "model/Project.h"

#include "model/DataDescriptor.h"
#include "model/DataSet.h"
#include "sdk/core/Filesystem.h"
#include "sdk/io/IoAlgorithmRegistration.h"
#include "tests/model/ProjectFolderFixture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace Ombrelix {
namespace {

using namespace TestSupport;
using namespace ProjectFolderFixture;
using Options = Flags<Project::ImportProjectOption>;

// ForceCopy is not among these, so with this set an image that is referred to stays outside the
// target.
Options const everything = {Project::AddNew, Project::UpdateExisting, Project::CopyLabelData, Project::PreserveTags};

/// "Reviewed" (bool) and "Quality" (enum "Good", "Poor"), with fixed identifiers so that two projects can share them.
std::vector<TagType> sharedTags()
{
    // The order matters: the tests address "Reviewed" as tag 0 and "Quality" as tag 1.
    TagType reviewed;
    reviewed.name = "Reviewed";
    reviewed.id = "TagReviewed1";
    reviewed.color = Qt::red;
    TagType quality;
    quality.name = "Quality";
    quality.id = "TagQuality01";
    quality.color = Qt::blue;
    quality.kind = TagType::Enum;
    quality.enumValues = {{"Good", "ChoiceGood01"}, {"Poor", "ChoicePoor01"}};
    return {reviewed, quality};
}

/// The comparable outcome of an import, in the result's field order.
std::vector<int> counts(Project::ProjectImportResult const& result)
{
    // Flags become 0 or 1, which gives eleven numbers in all. Failures, skipped datasets and the
    // refusal text are not part of them and need checks of their own.
    return {result.succeeded,        result.newDatasets,      result.existingDatasets,     result.labelDataUpdated,
            result.tagsUpdated,      result.unloadableDatasets, result.unsavedDatasets,    result.incompatibleDatasets,
            result.tagTypesDiffer,   result.labelTypesDiffer, result.annotationTypesDiffer};
}

/// The open project "Target" holds S1 (label data in the first layer) and S2. The other project "Other" holds S1
/// (renamed, re-tagged, with data in the second pixelwise layer and the annotation layer), S2 unchanged, and the new
/// datasets N1 (own image), N2 (an image beside the project, referred to relatively), N3 (multi-channel, which the
/// target does not accept) and N4 (own image missing).
class ProjectImportTest : public ::testing::Test
{
protected:
    // The tests load images through the registered algorithms; once for the whole suite is enough.
    static void SetUpTestSuite() { IO::registerIoAlgorithms(); }

    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        m_target = std::make_unique<ProjectFolder>(m_root.path() + "/target", "Target");
        m_other = std::make_unique<ProjectFolder>(m_root.path() + "/other", "Other");
        // Equal definitions on both sides keep the mismatch flags at 0 unless a test changes one
        // project.
        m_target->project().tags.defineNewTags(sharedTags());
        m_other->project().tags.defineNewTags(sharedTags());

        // The last argument is the value the image's first voxel reads back as, for example 30 for
        // N1 and 40 for N2, so a test can tell whose image was loaded.
        DataDescriptor& targetS1 = m_target->addOwned("S1", "Old name", 1);
        m_target->addOwned("S2", "Second", 2);
        // The target has data only in layer 0 and the other project's S1 only in layer 1 and the
        // annotations. An import therefore has to add files without clearing the one it finds no
        // counterpart for.
        ProjectFolder::giveData(*targetS1.pixelwiseRecords[0], "target S1 organs");

        DataDescriptor& otherS1 = m_other->addOwned("S1", "New name", 1);
        otherS1.comments = "checked";
        otherS1.viewerMetadata.window2d = 400;
        otherS1.viewerMetadata.level2d = 40;
        otherS1.viewerMetadata.roiLower = {1, 2, 0};
        otherS1.viewerMetadata.roiUpper = {4, 3, 0};
        otherS1.viewerMetadata.windowingPresets = {{"Lung", 1500, -600}};
        otherS1.tagValues.setBool(0, true);
        otherS1.tagValues.setEnum(1, 1);
        ProjectFolder::giveData(*otherS1.pixelwiseRecords[1], "other S1 vessels");
        ProjectFolder::giveData(*otherS1.geometricRecords[0], "other S1 points");
        m_other->addOwned("S2", "Second", 2);
        m_other->addOwned("N1", "New one", 30);
        m_other->addReferenced("N2", "New two", "../refs/n2.oxf", 40);
        DataDescriptor& colour = m_other->addOwned("N3", "Colour", 50);
        // The metadata decides that N3 does not fit; the skip message quotes these 3 channels.
        colour.imageMetadata.channels = 3;
        m_other->addOwned("N4", "Lost", 60);
        // Only the image goes, the descriptor stays listed. The dry run therefore still counts N4
        // as new, while the real import finds it unloadable.
        ASSERT_TRUE(QFile::remove(m_other->path() + "/data/N4.oxf"));

        // Connected last, so that building the projects leaves no entries in the record.
        m_target->project().descriptorsAdded.connect([this] { m_signals.push_back("added"); });
        m_target->project().descriptorChanged.connect([this](DataDescriptor* d) { m_signals.push_back("changed " + d->id); });
    }

    Project& target() { return m_target->project(); }
    Project& other() { return m_other->project(); }
    // Dereferences without a check, so the identifier must exist in the target; those of new
    // datasets do so only after an import.
    DataDescriptor& targetDataset(char const* id) { return *target().findDescriptorFromID(id); }

    // Declared first and so destroyed last: the folder outlives the projects that live in it.
    QTemporaryDir m_root;
    std::unique_ptr<ProjectFolder> m_target;
    std::unique_ptr<ProjectFolder> m_other;
    std::vector<QString> m_signals;
};

// The counts come from S1 and S2 as existing datasets, N1, N2 and N4 as new ones and N3 as
// incompatible. Label data and tags count datasets, not files: S1 has data in two records but adds
// 1.
TEST_F(ProjectImportTest, DryRunCountsAndChangesNothing)
{
    // Taken before the call, so that a file added, removed or rewritten by the dry run would show
    // in the comparison.
    auto const before = folderContents(m_target->path());
    auto const result = target().importDescriptorsFromProject(other(), everything, true, nullptr);
    // succeeded, new, existing, label data, tags, unloadable, unsaved, incompatible, three mismatch flags
    EXPECT_EQ(counts(result), (std::vector<int>{1, 3, 2, 1, 1, 0, 0, 1, 0, 0, 0}));
    EXPECT_TRUE(result.failures.empty());
    EXPECT_TRUE(result.skipped.empty()) << "the question before the import does not tell of them";
    EXPECT_EQ(folderContents(m_target->path()), before);
    EXPECT_EQ(target().descriptors.size(), 2u);
    EXPECT_EQ(targetDataset("S1").name, "Old name");
    EXPECT_TRUE(m_signals.empty());

    // Without the options nothing is to be done.
    EXPECT_EQ(counts(target().importDescriptorsFromProject(other(), Options(), true, nullptr)), (std::vector<int>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(ProjectImportTest, ImportAddsNewDatasetsAndUpdatesExistingOnes)
{
    // Runs first, as when the user is asked beforehand, to show that a dry run does not disturb
    // the import after it.
    auto const dryRun = target().importDescriptorsFromProject(other(), everything, true, nullptr);
    ASSERT_TRUE(dryRun.succeeded);

    TaskRecorder progress;
    auto const result = target().importDescriptorsFromProject(other(), everything, false, &progress);
    // Against the dry run, N4 has moved from new to unloadable: 3 and 0 become 2 and 1.
    EXPECT_EQ(counts(result), (std::vector<int>{1, 2, 2, 1, 1, 1, 0, 1, 0, 0, 0}));
    EXPECT_EQ(result.skipped, std::vector<std::string>{"Colour: Multi-Channel 2D Images (64 x 48 x 1, 3 channels), which the project's image "
                                                       "types (Grayscale 2D Images, Grayscale 3D Images) leave out"});
    ASSERT_EQ(progress.tasks.size(), 1u);
    EXPECT_EQ(progress.tasks[0].text, "Importing from project...");
    // All six datasets of the other project advance the progress, including N3 and N4, which are
    // not added.
    EXPECT_EQ(progress.tasks[0].reached, 6);

    std::vector<QString> ids;
    for (auto const& descriptor : target().descriptors)
        ids.push_back(descriptor->id);
    // Existing datasets keep their places and new ones follow in the order of the other project.
    EXPECT_EQ(ids, (std::vector<QString>{"S1", "S2", "N1", "N2"}));

    DataDescriptor& s1 = targetDataset("S1");
    DataDescriptor const& source = *other().findDescriptorFromID("S1");
    EXPECT_EQ(s1.name, "New name");
    EXPECT_EQ(s1.comments, "checked");
    EXPECT_EQ(s1.viewerMetadata.window2d, 400);
    EXPECT_EQ(s1.viewerMetadata.roiUpper, Eigen::Vector3i(4, 3, 0));
    EXPECT_EQ(s1.viewerMetadata.windowingPresets, source.viewerMetadata.windowingPresets);
    EXPECT_EQ(s1.tagValues, source.tagValues);
    // The first layer has no data in the other project: the target keeps its own.
    EXPECT_EQ(readFile(s1.pixelwiseRecords[0]->dataPath()), "target S1 organs");
    EXPECT_EQ(readFile(s1.pixelwiseRecords[1]->dataPath()), "other S1 vessels");
    EXPECT_EQ(readFile(s1.pixelwiseRecords[1]->thumbnailPath()), "thumbnail of other S1 vessels");
    EXPECT_EQ(readFile(s1.geometricRecords[0]->dataPath()), "other S1 points");
    EXPECT_TRUE(s1.pixelwiseRecords[1]->hasData() && s1.geometricRecords[0]->hasData());
    // The copied record goes from 0 to 1, while the untouched one stays at 0 although it has data.
    // The number thus reflects the replacement of the file, not its presence.
    EXPECT_EQ(s1.pixelwiseRecords[1]->fileTimestamp(), 1u);
    EXPECT_EQ(s1.pixelwiseRecords[0]->fileTimestamp(), 0u);

    // N1 was copied into the target; N2 still refers to the image beside the other project.
    DataDescriptor& n1 = targetDataset("N1");
    DataDescriptor& n2 = targetDataset("N2");
    EXPECT_TRUE(n1.dataSource.path.empty());
    EXPECT_EQ(readFile(n1.thumbnailPath()), "thumbnail of N1");
    // "../refs/n2.oxf" was relative to the other project's folder and would not be reliable from
    // another one, so the reference is stored as a full path.
    EXPECT_EQ(n2.dataSource.path, m_root.path().toStdString() + "/refs/n2.oxf");
    // Loading both images proves that the copied file and the rewritten reference really lead to
    // the right pixels.
    for (auto [descriptor, firstValue] : {std::pair{&n1, 30}, std::pair{&n2, 40}})
    {
        auto image = descriptor->loadImage(nullptr);
        ASSERT_NE(image, nullptr) << descriptor->id.toStdString();
        EXPECT_EQ(values<short>(*image->mem(0))[0], firstValue);
    }

    // Guards the iterator arithmetic below, which would be undefined with fewer than three
    // entries.
    ASSERT_GE(m_signals.size(), 3u);
    // Only the tail is compared, so earlier signals do not matter. S2 is reported as changed
    // although its content is the same in both projects, and "added" comes once for N1 and N2
    // together, after the updates.
    EXPECT_EQ(std::vector<QString>(m_signals.end() - 3, m_signals.end()), (std::vector<QString>{"changed S1", "changed S2", "added"}));

    // The project file lists the merged datasets, and the label data is found again when it is reopened.
    ASSERT_TRUE(m_target->save());
    // A second Project reads the folder from disk, so these checks cannot be met by state held in
    // memory.
    std::unique_ptr<Project> reopened = ProjectFolder::open(m_target->path());
    ASSERT_EQ(reopened->descriptors.size(), 4u);
    EXPECT_TRUE(reopened->findDescriptorFromID("S1")->pixelwiseRecords[1]->hasData());
}

TEST_F(ProjectImportTest, ForcedCopyTakesReferencedImagesIntoTheProject)
{
    // UpdateExisting is left out, so S1 and S2 must stay as they are while N1 and N2 are added.
    auto const result = target().importDescriptorsFromProject(other(), Options{Project::AddNew, Project::ForceCopy}, false, nullptr);
    EXPECT_EQ(result.newDatasets, 2);
    EXPECT_EQ(result.unsavedDatasets, 0);
    DataDescriptor& n2 = targetDataset("N2");
    // An empty path marks an image owned by the project, as for N1 in the test above; the former
    // reference survives as written in originalDataPath.
    EXPECT_TRUE(n2.dataSource.path.empty());
    EXPECT_EQ(n2.originalDataPath, "../refs/n2.oxf");
    auto image = n2.loadImage(nullptr);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(values<short>(*image->mem(0))[0], 40);
    // Not asked to update: the existing dataset is left alone.
    EXPECT_EQ(targetDataset("S1").name, "Old name");
}

// Each kind of definition guards its own data: a mismatch in tags holds back tag values, but label
// and annotation files are still copied, and likewise for the other two.
TEST_F(ProjectImportTest, DifferingDefinitionsAreReportedAndNotCopied)
{
    struct Case
    {
        char const* name;
        std::function<void(Project&)> change;
        std::vector<int> differ;    // tags, labels, annotation types
    };
    // Order, names of choices and types, and label values count as differences; layer names and
    // colours do not. The fourth case changes layer 0 while the data lies in layer 1, so one
    // differing layer holds back the label data of all layers.
    std::vector<Case> const cases = {
        {"tags in another order", [](Project& p) { p.tags.moveTag(0, 1); }, {1, 0, 0}},
        {"renamed choice", [](Project& p) { auto tag = p.tags.tagTypes()[1]; tag.enumValues[1].name = "Bad"; p.tags.changeTag(1, tag); }, {1, 0, 0}},
        {"renamed label", [](Project& p) { p.pixelwiseLayers[1]->types()[1].name = "Vein"; }, {0, 1, 0}},
        {"other label value", [](Project& p) { p.pixelwiseLayers[0]->types()[2].value = 5; }, {0, 1, 0}},
        {"renamed annotation type", [](Project& p) { p.geometricAnnotationLayers[0]->types()[0].name = "Apex"; }, {0, 0, 1}},
        {"renamed layer and colours", [](Project& p) { p.pixelwiseLayers[0]->setName("Body"); p.pixelwiseLayers[0]->types()[1].color = {0, 0, 0, 1}; },
         {0, 0, 0}},
    };
    for (Case const& c : cases)
    {
        // Declared before the project so that it is removed after it. The changed project is new
        // in each round, but the target is shared by all of them.
        QTemporaryDir folder;
        ProjectFolder changed(folder.path() + "/changed");
        changed.project().tags.defineNewTags(sharedTags());
        c.change(changed.project());
        DataDescriptor& s1 = changed.addOwned("S1", "New name", 1);
        s1.tagValues.setEnum(1, 1);
        ProjectFolder::giveData(*s1.pixelwiseRecords[1], "changed vessels");
        ProjectFolder::giveData(*s1.geometricRecords[0], "changed points");

        auto const result = target().importDescriptorsFromProject(changed.project(), everything, false, nullptr);
        EXPECT_EQ((std::vector<int>{result.tagTypesDiffer, result.labelTypesDiffer, result.annotationTypesDiffer}), c.differ) << c.name;
        DataDescriptor& updated = targetDataset("S1");
        // 0 is the value the target had before, 1 the one set in the changed project.
        EXPECT_EQ(updated.tagValues.getEnum(1), c.differ[0] ? 0u : 1u) << c.name;
        EXPECT_EQ(QFileInfo::exists(updated.pixelwiseRecords[1]->dataPath()), !c.differ[1]) << c.name;
        EXPECT_EQ(QFileInfo::exists(updated.geometricRecords[0]->dataPath()), !c.differ[2]) << c.name;
        // Puts the target back for the next case, since a file left from this round would make a
        // later check for a missing file fail. Removing a file that was not copied does nothing.
        for (auto const& path : {updated.pixelwiseRecords[1]->dataPath(), updated.pixelwiseRecords[1]->thumbnailPath(), updated.geometricRecords[0]->dataPath()})
            QFile::remove(path);
        updated.tagValues.setEnum(1, 0);
    }
}

TEST_F(ProjectImportTest, RefusedImportsChangeNothing)
{
    // Writes the project file first, because the same folder is opened again below in three ways.
    ASSERT_TRUE(m_target->save());
    // The detour through ".." gives a different path text for the same folder, so comparing the
    // texts alone would not recognise it.
    std::unique_ptr<Project> sameFolder = ProjectFolder::open(m_target->path() + "/../target");
    QString const link = m_root.path() + "/linkToTarget";
    // The link has another name and place, so the folder is recognised only once links are
    // resolved.
    ASSERT_TRUE(QFile::link(m_target->path(), link));
    std::unique_ptr<Project> throughLink = ProjectFolder::open(link);
    Project remote(false, Project::Remote, nullptr);
    auto inMemory = Project::dummyProject(Project::Pixelwise, organAndVesselLayers(), {});
    std::unique_ptr<Project> readOnlyTarget = ProjectFolder::open(m_target->path(), true);

    struct Case
    {
        char const* name;
        Project* into;
        Project const* from;
        std::string refusal;
    };
    std::vector<Case> const cases = {
        {"same folder", &target(), sameFolder.get(), "A project cannot be imported into itself"},
        {"same folder through a link", &target(), throughLink.get(), "A project cannot be imported into itself"},
        {"remote source", &target(), &remote, "Only local projects can be imported into local projects"},
        {"in-memory source", &target(), inMemory.get(), "Only local projects can be imported into local projects"},
        {"remote target", &remote, &other(), "Only local projects can be imported into local projects"},
        {"read-only target", readOnlyTarget.get(), &other(), "The project is read-only"},
    };
    // Taken after the save and the link, so that only the import attempts could cause a
    // difference.
    auto const before = folderContents(m_target->path());
    for (Case const& c : cases)
        for (bool dryRun : {true, false})
        {
            auto const result = c.into->importDescriptorsFromProject(*c.from, everything, dryRun, nullptr);
            // The zeros include the success flag, which sets a refusal apart from a permitted
            // import with nothing to do; that one reports 1 followed by zeros.
            EXPECT_EQ(counts(result), std::vector<int>(11, 0)) << c.name;
            EXPECT_EQ(result.refusal, c.refusal) << c.name;
        }
    EXPECT_EQ(folderContents(m_target->path()), before);
    EXPECT_EQ(target().descriptors.size(), 2u);
    EXPECT_TRUE(m_signals.empty());
}

TEST_F(ProjectImportTest, CurrentDataSetIsUnloadedByTheRealImportOnly)
{
    // S2 is in both projects, so the open dataset is one that the import updates.
    target().setCurrentDataSet(std::make_unique<DataSet>(targetDataset("S2")));
    int unloaded = 0;
    target().dataSetAboutToBeUnloaded.connect([&](DataSet&) { ++unloaded; });
    target().importDescriptorsFromProject(other(), everything, true, nullptr);
    EXPECT_NE(target().currentDataSet, nullptr);
    target().importDescriptorsFromProject(other(), everything, false, nullptr);
    EXPECT_EQ(target().currentDataSet, nullptr);
    // Counted over both calls: none from the dry run, one from the real import.
    EXPECT_EQ(unloaded, 1);
}

TEST_F(ProjectImportTest, OutsideIdentifiersAndLinksNeverLeadOutOfTheProjects)
{
    // An identifier that cannot name files is skipped; so are files behind links that lead out of either project.
    DataDescriptor& evil = m_other->addOwned("N5", "Evil", 70);
    // Changed only after the dataset was added under "N5", so the files were created inside the
    // project and just the identifier points out of it.
    evil.id = "../../escaped";
    QString const elsewhere = m_root.path() + "/elsewhere";
    QString const secret = m_root.path() + "/secret";
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(writeFile(secret + "/S1.txt", "secret"));
    QString const targetVessels = m_target->path() + "/dadoru/VesselLayer02";
    QString const otherPoints = m_other->path() + "/geometricAnnotations/PointsLayer03";
    // The real folder has to go first, as a link cannot be created over an existing path. This
    // link tests writing into the target; the next one tests reading from the other project.
    ASSERT_TRUE(QDir(targetVessels).removeRecursively() && QFile::link(elsewhere, targetVessels));
    ASSERT_TRUE(QDir(otherPoints).removeRecursively() && QFile::link(secret, otherPoints));

    auto const result = target().importDescriptorsFromProject(other(), everything, false, nullptr);
    EXPECT_TRUE(result.succeeded);
    // Both of S1's files are held back, so no dataset counts as updated, yet the import as a whole
    // succeeds.
    EXPECT_EQ(result.labelDataUpdated, 0);
    // Two failures come from S1, label file before annotation file, and one from the bad
    // identifier. The missing image of N4 is counted as unloadable and adds no message here.
    ASSERT_EQ(result.failures.size(), 3u);
    // rfind with position 0 matches only at the start, so this checks the beginning of the message
    // and leaves its ending open.
    EXPECT_EQ(result.failures[0].rfind("Not writing " + targetVessels.toStdString() + "/S1.oxf", 0), 0u) << result.failures[0];
    EXPECT_EQ(result.failures[1].rfind("Not reading " + otherPoints.toStdString() + "/S1.txt", 0), 0u) << result.failures[1];
    EXPECT_NE(result.failures[2].find("'../../escaped' cannot name files"), std::string::npos) << result.failures[2];
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(m_root.path() + "/escaped.oxf"));
    EXPECT_EQ(target().findDescriptorFromID("../../escaped"), nullptr);
    EXPECT_FALSE(targetDataset("S1").pixelwiseRecords[1]->hasData());
    EXPECT_FALSE(targetDataset("S1").geometricRecords[0]->hasData());
}

TEST_F(ProjectImportTest, FailedCopyLeavesTheTargetFileAsItWas)
{
    DataDescriptor& s1 = targetDataset("S1");
    ProjectFolder::giveData(*s1.pixelwiseRecords[1], "target S1 vessels");
    QString const large = other().findDescriptorFromID("S1")->pixelwiseRecords[1]->dataPath();
    // 256 KiB is four times the limit set below, so this copy cannot finish, while the short
    // annotation file still fits.
    ASSERT_TRUE(writeFile(large, QByteArray(256 * 1024, 'V')));

    Project::ProjectImportResult result;
    {
        // The inner block confines the limit to the import; the result is declared outside so that
        // it can be checked afterwards.
        FileSizeLimit const limit(64 * 1024);
        result = target().importDescriptorsFromProject(other(), Options{Project::UpdateExisting, Project::CopyLabelData}, false, nullptr);
    }
    ASSERT_EQ(result.failures.size(), 1u);
    EXPECT_EQ(result.failures[0].rfind("Could not copy " + large.toStdString() + " to " + s1.pixelwiseRecords[1]->dataPath().toStdString(), 0), 0u)
        << result.failures[0];
    // The old content must survive in full: neither a truncated file nor a missing one is
    // acceptable after a failed copy.
    EXPECT_EQ(readFile(s1.pixelwiseRecords[1]->dataPath()), "target S1 vessels");
    EXPECT_EQ(s1.pixelwiseRecords[1]->fileTimestamp(), 0u);
    EXPECT_EQ(readFile(s1.geometricRecords[0]->dataPath()), "other S1 points");
    // One failed file does not stop the others: S1 still counts as updated because its annotation
    // file arrived.
    EXPECT_EQ(result.labelDataUpdated, 1);
}

}    // namespace
}    // namespace Ombrelix
