/*
 * Checks the upgrade journal against real files in temporary folders. Operations are added,
 * limited to the folder by confineTo and then carried out by apply, after which the tests look at
 * what is on disk. One test fills the journal by hand and makes its last operation fail, and the
 * other lets runStep fill it through a StepContext.
 */
#include "io/ProjectUpgradeJournal.h"
#include "io/ProjectUpgradeSteps.h"
#include "sdk/core/Properties.h"
#include "tests/io/OldProjectFixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

namespace Ombrelix::IO {
namespace {

using Fixtures = TestSupport::OldProjectFixtures;
using Journal = ProjectUpgradeJournal;

TEST(ProjectUpgradeJournal, MovesLabelFilesIntoTheLayerFolderAndTakesEverythingBackOnFailure)
{
    QTemporaryDir dir;
    Fixtures::writeFile(dir.filePath("dadoru/a.oxf"), "a");
    Fixtures::writeFile(dir.filePath("dadoru/keep/b.oxf"), "b");
    // This content makes ConvertAnnotationFiles fail. That operation is added last, so the move
    // and the copy have already been carried out and must be undone.
    Fixtures::writeFile(dir.filePath("landmarks/L1/d.txt"), "not a property tree");

    Journal journal;
    journal.add({Journal::Kind::MoveFilesIntoSubfolder, dir.filePath("dadoru"), "L9", {}, {}});
    journal.add({Journal::Kind::RequireFolder, dir.filePath("geometricAnnotations"), {}, {}, "Could not create"});
    journal.add({Journal::Kind::CopyFolderContents, dir.filePath("landmarks"), dir.filePath("geometricAnnotations"), {}, {}});
    journal.add({Journal::Kind::ConvertAnnotationFiles, dir.filePath("geometricAnnotations"), {}, {}, {}});

    ASSERT_TRUE(journal.confineTo(dir.path()));
    auto const result = journal.apply();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Could not open " + dir.filePath("geometricAnnotations/L1/d.txt").toStdString() + " as Properties.");
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("dadoru/a.oxf"))) << "the move is taken back";
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("dadoru/L9/a.oxf")));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("dadoru/keep/b.oxf")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("geometricAnnotations/L1/d.txt"))) << "the copy is removed";
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("landmarks/L1/d.txt")));

    // The failed journal still lists its operations, so its first one can be replayed alone. It
    // succeeds only if the rollback put a.oxf back at its source.
    Journal moveOnly;
    moveOnly.add(journal.planned().front());
    ASSERT_TRUE(moveOnly.confineTo(dir.path()));
    ASSERT_TRUE(moveOnly.apply());
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("dadoru/L9/a.oxf")));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("dadoru/keep/b.oxf"))) << "subfolders stay where they are";
}

TEST(ProjectUpgradeJournal, Step7RenamesTheOldProjectFileOnlyWhenNoProjectXmlExists)
{
    struct Case
    {
        std::vector<char const*> files;
        bool renames;
    };
    for (Case const& c : {Case{{"project_db"}, true}, Case{{"project_db", "project.xml"}, false}, Case{{}, false}})
    {
        QTemporaryDir dir;
        for (char const* file : c.files)
            Fixtures::writeFile(dir.filePath(file), file);
        Journal journal;
        ProjectUpgrade::StepContext context{dir.path(), nullptr, journal};
        Properties root;
        root.setParam("version", 7);
        ProjectUpgrade::runStep(7, context, root);
        ASSERT_TRUE(journal.confineTo(dir.path()));
        ASSERT_TRUE(journal.apply());
        // With only project_db the file is renamed, so it is gone and project.xml exists. With
        // both files neither changes, and with none both checks expect false.
        EXPECT_EQ(QFileInfo::exists(dir.filePath("project_db")), !c.renames && !c.files.empty());
        EXPECT_EQ(QFileInfo::exists(dir.filePath("project.xml")), c.files.size() == 2 || c.renames);
    }
    QTemporaryDir dir;
    Journal journal;
    // Here the step itself throws because the project folder does not exist, so the journal never
    // gets as far as apply.
    ProjectUpgrade::StepContext missing{dir.filePath("absent"), nullptr, journal};
    EXPECT_THROW(ProjectUpgrade::runStep(7, missing, Properties()), std::runtime_error);
}

}    // namespace
}    // namespace Ombrelix::IO
