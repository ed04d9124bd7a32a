/*
 * Checks the moving of a project folder into a target folder, using real files in a temporary
 * directory. The fixture builds a small source tree and keeps a snapshot of it; the tests then
 * compare snapshots of source and target after copying, moving, committing and undoing. A callback
 * handed to ProjectFolderMove takes the place of the plain rename, so a test can count the renames
 * or make a chosen one fail. Until commit is called, rollBack or the destructor puts the source
 * back.
 */
#include "model/ProjectFolderMove.h"

#include "tests/support/FolderSnapshot.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <utility>

namespace Ombrelix {
namespace {

using namespace TestSupport;
using Path = ProjectFolderMove::Path;

Path fsPath(QString const& path)
{
    // Qt's file name encoding yields the bytes the file system works with, so the QString and the
    // std::filesystem path name the same entry.
    return Path(QFile::encodeName(path).toStdString());
}

/// A project-like folder: files in nested folders, a hidden file, an empty folder and a relative link.
class ProjectFolderMoveTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_source = m_dir.path() + "/project";
        m_target = m_dir.path() + "/moved";
        makeProject();
    }

    // Runs again after a committed move. The old source must be gone by then, because
    // create_symlink throws if the link exists already.
    void makeProject()
    {
        writeFile(m_source + "/project.xml", "<xml/>");
        writeFile(m_source + "/lock", "");
        // At 70000 bytes the file exceeds 64 KiB, so a copy that stopped after one buffer of that
        // size would show in the snapshot.
        writeFile(m_source + "/dadoru/Layer1/a.oxf", QByteArray(70000, 'x'));
        writeFile(m_source + "/geometricAnnotations/Layer2/a.txt", "annotations");
        writeFile(m_source + "/.notes", "hidden");
        ASSERT_TRUE(QDir().mkpath(m_source + "/experiments"));
        std::filesystem::create_symlink("dadoru/Layer1/a.oxf", fsPath(m_source + "/latest.oxf"));
        ASSERT_TRUE(QDir().mkpath(m_target));
        m_before = folderSnapshot(m_source);
        // Seven here: project.xml, lock, dadoru, geometricAnnotations, .notes, experiments and
        // latest.oxf. Without the Hidden flag .notes would be missing and the expected number of
        // renames one too low.
        m_topLevelEntries = int(QDir(m_source).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).size());
    }

    QTemporaryDir m_dir;
    QString m_source;
    QString m_target;
    std::map<QString, QByteArray> m_before;
    int m_topLevelEntries = 0;
};

TEST_F(ProjectFolderMoveTest, CopyVerifiedReproducesTheTree)
{
    ASSERT_TRUE(ProjectFolderMove::copyVerified(fsPath(m_source), fsPath(m_dir.path() + "/copy")));
    EXPECT_EQ(folderSnapshot(m_dir.path() + "/copy"), m_before);
    EXPECT_EQ(folderSnapshot(m_source), m_before);

    // Something that is no file, folder or link fails the copy, which leaves nothing behind.
    ASSERT_EQ(mkfifo(QFile::encodeName(m_source + "/dadoru/pipe").constData(), 0600), 0);
    auto const failed = ProjectFolderMove::copyVerified(fsPath(m_source), fsPath(m_dir.path() + "/second"));
    ASSERT_FALSE(failed);
    // The message has to name the entry that could not be copied.
    EXPECT_NE(failed.error().find("pipe"), std::string::npos) << failed.error();
    EXPECT_FALSE(QFileInfo::exists(m_dir.path() + "/second"));
}

TEST_F(ProjectFolderMoveTest, MovesOrCopiesEveryEntryAndCommits)
{
    struct Case
    {
        char const* name;
        // An empty code lets the real rename run; any other is returned instead of renaming.
        std::error_code renameError;
        /// A hidden entry in the target prevents moving the folder in one step.
        bool targetHasHiddenEntry;
    };
    bool first = true;
    for (Case const& c : {Case{"whole folder renamed", {}, false}, Case{"entries renamed", {}, true},
                          Case{"other file system", std::make_error_code(std::errc::cross_device_link), false}})
    {
        SCOPED_TRACE(c.name);
        // The first case uses the project from SetUp. Later ones need a new one, since commit
        // removed the source.
        if (!std::exchange(first, false))
            makeProject();
        if (c.targetHasHiddenEntry)
            writeFile(m_target + "/.keep", "");
        int renames = 0;
        ProjectFolderMove move(fsPath(m_source), fsPath(m_target), [&](Path const& from, Path const& to) {
            ++renames;
            return c.renameError ? c.renameError : ProjectFolderMove::renameEntry(from, to);
        });
        ASSERT_TRUE(move.move());
        int const wholeFolderAttempts = c.targetHasHiddenEntry ? 0 : 1;
        // One attempt for the whole folder, then one per entry if that was skipped or failed: 1 +
        // 0 = 1, 0 + 7 = 7 and 1 + 7 = 8 for the three cases.
        EXPECT_EQ(renames, wholeFolderAttempts + (c.targetHasHiddenEntry || c.renameError ? m_topLevelEntries : 0));
        auto moved = folderSnapshot(m_target);
        // Was in the target beforehand, so it is no part of the moved project.
        moved.erase(".keep");
        EXPECT_EQ(moved, m_before);
        // Copied originals stay until the move is committed.
        EXPECT_EQ(folderSnapshot(m_source).empty(), !c.renameError);
        move.commit();
        EXPECT_FALSE(QFileInfo::exists(m_source));
        EXPECT_EQ(folderSnapshot(m_target).size(), m_before.size() + (c.targetHasHiddenEntry ? 1 : 0));
        ASSERT_TRUE(QDir(m_target).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(m_target));
    }
}

TEST_F(ProjectFolderMoveTest, FailureAndRollBackRestoreTheSource)
{
    // Rules out the rename of the whole folder, so the callback's first call already concerns a
    // single entry.
    writeFile(m_target + "/.keep", "");
    int renames = 0;
    {
        // The third entry fails; the two before it (one renamed, one copied) go back.
        ProjectFolderMove move(fsPath(m_source), fsPath(m_target), [&](Path const& from, Path const& to) {
            ++renames;
            if (renames == 2)
                return std::make_error_code(std::errc::cross_device_link);
            if (renames == 3)
                return std::make_error_code(std::errc::permission_denied);
            return ProjectFolderMove::renameEntry(from, to);
        });
        auto const moved = move.move();
        ASSERT_FALSE(moved);
        EXPECT_NE(moved.error().find("Permission denied"), std::string::npos) << moved.error();
    }
    EXPECT_EQ(folderSnapshot(m_source), m_before);
    EXPECT_EQ(QDir(m_target).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{".keep"});

    // A move that succeeded is undone by rollBack, and by destruction when it was never committed.
    for (bool explicitRollBack : {true, false})
    {
        ProjectFolderMove move(fsPath(m_source), fsPath(m_target));
        ASSERT_TRUE(move.move());
        if (explicitRollBack)
            move.rollBack();
    }
    EXPECT_EQ(folderSnapshot(m_source), m_before);

    // An entry of the same name in the target refuses the move before anything moves.
    writeFile(m_target + "/.notes", "other");
    ProjectFolderMove clash(fsPath(m_source), fsPath(m_target));
    auto const refused = clash.move();
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find(".notes exists already"), std::string::npos) << refused.error();
    EXPECT_EQ(folderSnapshot(m_source), m_before);
}

}    // namespace
}    // namespace Ombrelix
