/*
 * Tests merging one project into another: which message boxes appear, which datasets the target
 * ends up with, and whether the source folder is left unlocked. Each source is built in a folder
 * of its own, filled by a callback, written to disk and then imported by path, so the import reads
 * what was stored. The fixture answers the boxes with boxAnswer and records them in order, which
 * lets a test compare the question and the report as one list. The remaining tests cover a refused
 * question, unusable folders and choices that hold nothing to import.
 */
#include "tests/io/gui/ImportGuiFixture.h"

#include "io/ProjectImportFlow.h"
#include "model/DataDescriptor.h"
#include "model/ProjectHelpers.h"
#include "tests/support/FaultInjection.h"

#include <QFile>

#include <sys/stat.h>

namespace Ombrelix::ImportGui {
namespace {

using namespace Import;
using ProjectFolderFixture::ProjectFolder;

// The default for importFrom, so the table's cases differ only in what the two projects contain.
Flags<Project::ImportProjectOption> const everything = {Project::AddNew, Project::UpdateExisting, Project::CopyLabelData, Project::PreserveTags};

// Projects that both define this tag have matching tag types; defining it in just one of them
// produces the mismatch that stops tags from being copied.
std::vector<TagType> reviewedTag()
{
    TagType reviewed;
    reviewed.name = "Reviewed";
    reviewed.id = "TagReviewed1";
    reviewed.color = Qt::red;
    return {reviewed};
}

// Ends each question box. The reports lack it, which shows in the expected lists which box waits
// for a decision.
QString const proceed = "\nAre you sure you want to proceed?";

class ProjectImportFlowTest : public ImportGuiTest
{
protected:
    /// A saved project "Other" in a new folder, filled by `fill` before it is saved.
    QString otherProject(std::function<void(ProjectFolder&)> const& fill, std::uint32_t version = ProjectHelpers::currentProjectVersion)
    {
        // The counter is raised before use, so the first project goes to "other1" and several
        // projects in one test never share a folder.
        ProjectFolder other(m_root.path() + "/other" + QString::number(++m_count), "Other");
        fill(other);
        ProjectHelpers::ProjectDB db;
        // Set on the record and not on the project, so a test can store a project that claims an
        // older or newer version.
        db.version = version;
        other.project().configuration(&db.project);
        EXPECT_TRUE(ProjectHelpers::writeProjectDB(other.path(), std::move(db)));
        return other.path();
    }

    void importFrom(QString const& folder, Flags<Project::ImportProjectOption> options = everything)
    {
        importOtherProjectDatasets(target(), ImportProject{folder.toStdString(), options}, nullptr);
    }

    int m_count = 0;
};

TEST_F(ProjectImportFlowTest, QuestionAndReportSayWhatTheMergeDoes)
{
    struct Case
    {
        char const* name;
        std::function<void(Project& target, ProjectFolder& other)> fill;
        std::vector<QString> boxes;
        /// The datasets the target holds afterwards.
        std::vector<QString> ids;
        /// What the report's details say.
        QString details = {};
    };
    // Each case lists its boxes in order: a question first if datasets would be added or label
    // data overwritten, then the report. A change to tags alone, or no change, gives just the
    // report.
    Case const cases[] = {
        {"one new dataset",
         [](Project&, ProjectFolder& other) { other.addOwned("N1", "New", 1); },
         {"Import: 1 new dataset will be imported." + proceed, "Project Import: 1 new dataset has been imported."},
         {"N1"}},
        {"three new datasets",
         [](Project&, ProjectFolder& other) {
             for (char const* id : {"N1", "N2", "N3"})
                 other.addOwned(id, id, 1);
         },
         {"Import: 3 new datasets will be imported." + proceed, "Project Import: 3 new datasets have been imported."},
         {"N1", "N2", "N3"}},
        {"overwritten label data",
         [this](Project&, ProjectFolder& other) {
             // The lambda captures this and not the folder, because m_target is replaced before
             // each case and has to be looked up when the case runs.
             ProjectFolder::giveData(*m_target->addOwned("S1", "Same").pixelwiseRecords[0], "target organs");
             ProjectFolder::giveData(*other.addOwned("S1", "Same").pixelwiseRecords[0], "other organs");
         },
         {"Import: The label data of 1 dataset will be overwritten." + proceed, "Project Import: The label data of 1 existing dataset has been updated."},
         {"S1"}},
        {"differing tags",
         [](Project&, ProjectFolder& other) {
             // Only the source defines the tag, so the dataset is imported without its tags, and
             // both boxes say so.
             other.project().tags.defineNewTags(reviewedTag());
             other.addOwned("N1", "New", 1);
         },
         {"Import: 1 new dataset will be imported.\nThe tags will not be copied, since the tag types of the two projects do not match." + proceed,
          "Project Import: 1 new dataset has been imported.\nTags were not copied because the tag types of the two projects did not match."},
         {"N1"}},
        {"the tags of one existing dataset",
         [this](Project& target, ProjectFolder& other) {
             target.tags.defineNewTags(reviewedTag());
             other.project().tags.defineNewTags(reviewedTag());
             m_target->addOwned("S1", "Same");
             other.addOwned("S1", "Same").tagValues.setBool(0, true);
         },
         {"Project Import: The tags of 1 existing dataset have been updated."},
         {"S1"}},
        {"nothing to do", [](Project&, ProjectFolder&) {}, {"Project Import: No updates took place."}, {}},
        {"an image that cannot be copied",
         [](Project&, ProjectFolder& other) {
             other.addOwned("N1", "Lost", 1);
             // The image is deleted while the dataset stays listed, so the question still counts 1
             // new dataset and the loss shows up only in the report.
             QFile::remove(other.path() + "/data/N1.oxf");
         },
         {"Import: 1 new dataset will be imported." + proceed,
          "Project Import: 1 dataset has not been imported because the image could not be copied."},
         {}},
        {"datasets whose kind the target leaves out",
         [](Project& target, ProjectFolder& other) {
             // The target accepts only 2D single-channel images. N1 fits, N2 is left out for its 3
             // slices and N3 for its 3 channels, so the question counts 1 dataset and the report
             // adds 2 skipped ones.
             target.settings.dataType = {Project::Data2DSingleChannel};
             other.project().settings.dataType = 0xF;
             other.addOwned("N1", "Slice", 1);
             other.addOwned("N2", "Volume", 1).imageMetadata.slices = 3;
             other.addOwned("N3", "Colour", 1).imageMetadata.channels = 3;
         },
         {"Import: 1 new dataset will be imported." + proceed,
          "Project Import: 1 new dataset has been imported.\n2 datasets have not been imported for compatibility reasons."},
         {"N1"},
         "Skipped for compatibility reasons (the image types of the project are chosen in its settings):\n"
         " - Volume: Grayscale 3D Images (64 x 48 x 3, 1 channel), which the project's image types (Grayscale 2D Images) leave out\n"
         " - Colour: Multi-Channel 2D Images (64 x 48 x 1, 3 channels), which the project's image types (Grayscale 2D Images) leave out"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Every case starts with an empty target. The folder number is read before otherProject
        // raises it, so the first pass uses "target0" with "other1" and the next "target1" with
        // "other2".
        m_target = std::make_unique<ProjectFolder>(m_root.path() + "/target" + QString::number(m_count), "Target");
        boxes.clear();
        boxAnswer = QMessageBox::Yes;
        QString const folder = otherProject([&](ProjectFolder& other) { c.fill(target(), other); });
        importFrom(folder);
        EXPECT_EQ(boxes, c.boxes);
        // The fixture clears the details at every box, so this compares those of the last one, the
        // report.
        EXPECT_EQ(boxDetails.toStdString(), c.details.toStdString());
        std::vector<QString> ids;
        for (auto const& descriptor : target().descriptors)
            ids.push_back(descriptor->id);
        EXPECT_EQ(ids, c.ids);
        // The import has to remove its lock from the source folder whatever the outcome of the
        // merge.
        EXPECT_FALSE(QFile::exists(folder + "/lock"));
    }
}

TEST_F(ProjectImportFlowTest, AnsweringNoImportsNothingAndUnlocks)
{
    QString const folder = otherProject([](ProjectFolder& other) { other.addOwned("N1", "New", 1); });
    // Only the question is expected afterwards: refusing ends the import without a report, yet the
    // lock still has to go.
    boxAnswer = QMessageBox::No;
    importFrom(folder);
    EXPECT_EQ(boxes, (std::vector<QString>{"Import: 1 new dataset will be imported." + proceed}));
    EXPECT_TRUE(target().descriptors.empty());
    EXPECT_FALSE(QFile::exists(folder + "/lock"));
}

TEST_F(ProjectImportFlowTest, ErrorsAreShownAndTheLockOfOthersStays)
{
    QString const empty = m_root.path() + "/empty";
    QDir().mkpath(empty);
    QString const locked = otherProject([](ProjectFolder& other) { other.addOwned("N1", "New", 1); });
    // Stands for a lock held by another user; its text is compared at the end to show that the
    // file was neither removed nor rewritten.
    ProjectFolderFixture::writeFile(locked + "/lock", "someone else");
    QString const older = otherProject([](ProjectFolder&) {}, 22);
    QString const newer = otherProject([](ProjectFolder&) {}, 24);
    // The space makes the identifier invalid. Writing the project succeeds, so the error arises
    // only when it is restored.
    QString const unsafe = otherProject([](ProjectFolder& other) { other.addOwned("N 1", "Spaced", 1); });
    // Saved so that the last case names a folder that does hold a project, and the refusal is
    // about importing it into itself.
    ASSERT_TRUE(m_target->save());

    struct Case
    {
        QString folder;
        QString error;
    };
    Case const cases[] = {
        {m_root.path() + "/missing", "The folder " + m_root.path() + "/missing does not exist"},
        {empty, "The folder " + empty + " does not contain a project"},
        {locked, "This project is currently locked."},
        {older, "The project is at an older version, and must be migrated first."},
        {newer, "The project is at a newer version, and cannot be opened."},
        {unsafe, "Could not restore project: Invalid descriptor identifier"},
        {target().settings.path, "A project cannot be imported into itself"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.folder.toStdString());
        boxes.clear();
        importFrom(c.folder);
        EXPECT_EQ(boxes, (std::vector<QString>{"Error in Import Project: " + c.error}));
        // The locked project is the one folder where a lock must remain, so it is checked
        // separately after the loop.
        if (c.folder != locked)
        {
            EXPECT_FALSE(QFile::exists(c.folder + "/lock"));
        }
    }
    EXPECT_EQ(ProjectFolderFixture::readFile(locked + "/lock"), "someone else");
    EXPECT_TRUE(target().descriptors.empty());
}

TEST_F(ProjectImportFlowTest, AFolderThatCannotBeLockedIsNotRead)
{
    QString const folder = otherProject([](ProjectFolder& other) { other.addOwned("N1", "New", 1); });
    // Without write permission on the folder no lock file can be created in it, while its contents
    // stay readable. The mode is put back below so that the temporary folder can be cleaned up.
    ASSERT_EQ(::chmod(folder.toUtf8().constData(), 0555), 0);
    TestSupport::ChildLimits limits;
    limits.withoutFileOverrides = true;
    // The boxes and the target are checked inside the callback, and only its verdict is passed
    // back through the outcome.
    auto const outcome = TestSupport::runInChild(
        [&] {
            importFrom(folder);
            return boxes == std::vector<QString>{"Error in Import Project: Could not lock this project."} && target().descriptors.empty();
        },
        limits);
    ::chmod(folder.toUtf8().constData(), 0755);
    EXPECT_TRUE(outcome.reportedSuccess());
    EXPECT_FALSE(QFile::exists(folder + "/lock"));
}

TEST_F(ProjectImportFlowTest, CancelledAndEmptyChoicesDoNothing)
{
    // Neither a cancelled dialog nor an empty file list may show a box, not even a report that
    // nothing was imported.
    applyToProject(target(), ImportCancelled{}, nullptr);
    applyToProject(target(), ImportFiles{}, nullptr);
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(target().descriptors.empty());
}

}    // namespace
}    // namespace Ombrelix::ImportGui
