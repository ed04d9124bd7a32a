/*
 * Checks that a group of files in a folder is replaced as a whole or not at all. New content is
 * first staged in hidden files through a callback, then commit moves it into place and runs the
 * registered actions; a rewrite dropped without a commit leaves no trace. If the process dies in
 * between, recover uses what is left on disk, above all the journal, to finish or undo the work.
 * The tests judge the result by comparing snapshots of the folder's files and contents.
 */
#include "model/LayerFileRewrite.h"

#include "tests/support/FaultInjection.h"
#include "tests/support/FolderSnapshot.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace Ombrelix {
namespace {

using namespace TestSupport;

class LayerFileRewriteTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        writeFile(path("a.oxf"), "old a");
        writeFile(path("b.oxf"), "old b");
        // The state that a failed, dropped or undone rewrite has to restore exactly.
        m_before = folderSnapshot(m_dir.path());
    }

    QString path(char const* name) const { return m_dir.path() + "/" + name; }

    /// Stages `content` for the file and returns the staging path.
    QString stage(LayerFileRewrite& rewrite, char const* name, QByteArray const& content)
    {
        QString staging;
        // The callback runs during the call, so the staging path is already known when it is
        // returned.
        EXPECT_TRUE(rewrite.stage(path(name), [&](QString const& stagingPath) {
            staging = stagingPath;
            writeFile(stagingPath, content);
            return true;
        }));
        return staging;
    }

    QTemporaryDir m_dir;
    std::map<QString, QByteArray> m_before;
};

TEST_F(LayerFileRewriteTest, CommitReplacesAllFilesTogether)
{
    LayerFileRewrite rewrite(m_dir.path());
    stage(rewrite, "a.oxf", "new a");
    stage(rewrite, "c.oxf", "new c");
    // A callback that returns false takes only its own file out of the rewrite. What it had
    // written is discarded, "old b" stays, and the other two files can still be committed.
    EXPECT_FALSE(rewrite.stage(path("b.oxf"), [](QString const& stagingPath) {
        writeFile(stagingPath, "partial");
        return false;
    }));
    std::vector<int> order;
    rewrite.onCommit([&] { order.push_back(1); });
    rewrite.onCommit([&] { order.push_back(2); });
    // Nothing is visible before the commit but hidden staging files.
    for (auto const& [name, content] : folderSnapshot(m_dir.path()))
        EXPECT_TRUE(m_before.count(name) || name.startsWith('.')) << name.toStdString();

    ASSERT_TRUE(rewrite.commit());
    // The comparison covers hidden files too, so it also proves that no staging file is left.
    EXPECT_EQ(folderSnapshot(m_dir.path()), (std::map<QString, QByteArray>{{"a.oxf", "new a"}, {"b.oxf", "old b"}, {"c.oxf", "new c"}}));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(LayerFileRewriteTest, FailedCommitAndDroppedRewriteLeaveFilesAsTheyWere)
{
    {
        LayerFileRewrite rewrite(m_dir.path());
        stage(rewrite, "a.oxf", "new a");
        stage(rewrite, "c.oxf", "new c");
        // Removing the staged file of b.oxf makes the commit fail in the middle of the group. The
        // valid new content of a.oxf and c.oxf must then not stay either, and c.oxf, which did not
        // exist before, must not appear.
        QFile::remove(stage(rewrite, "b.oxf", "new b"));
        bool actionRan = false;
        rewrite.onCommit([&] { actionRan = true; });
        auto const committed = rewrite.commit();
        ASSERT_FALSE(committed);
        EXPECT_EQ(committed.error(), "Could not replace " + path("b.oxf").toStdString() + ": No such file or directory");
        EXPECT_FALSE(actionRan);
        EXPECT_EQ(folderSnapshot(m_dir.path()), m_before);
    }
    {
        // Goes out of scope without a commit, so its destructor has to remove the staging file.
        LayerFileRewrite dropped(m_dir.path());
        stage(dropped, "a.oxf", "new a");
    }
    EXPECT_EQ(folderSnapshot(m_dir.path()), m_before);
}

// A layer folder swapped for a link after its file was staged: the new content lands in the folder that was staged
// in, never through the link; a file staged after the swap is refused.
TEST_F(LayerFileRewriteTest, ALayerFolderSwappedForALinkIsNeverWrittenThrough)
{
    QTemporaryDir outside;
    writeFile(outside.filePath("layer/a.oxf"), "outside");
    writeFile(path("layer/a.oxf"), "old a");
    auto const outsideBefore = folderSnapshot(outside.path());
    LayerFileRewrite rewrite(m_dir.path());
    stage(rewrite, "layer/a.oxf", "new a");
    // From here on the name "layer" leads outside the project, while the folder with the staged
    // file is called "layer.moved". A commit that looked up the path again would write to the
    // wrong place.
    ASSERT_TRUE(QDir(m_dir.path()).rename("layer", "layer.moved"));
    ASSERT_TRUE(QFile::link(outside.filePath("layer"), path("layer")));

    EXPECT_FALSE(rewrite.stage(path("layer/b.oxf"), [](QString const& stagingPath) {
        writeFile(stagingPath, "through the link");
        return true;
    }));
    ASSERT_TRUE(rewrite.commit());
    EXPECT_EQ(folderSnapshot(outside.path()), outsideBefore);
    EXPECT_EQ(folderSnapshot(m_dir.path() + "/layer.moved"), (std::map<QString, QByteArray>{{"a.oxf", "new a"}}));
}

// Kills the process at named points of a commit and lets recover clean up. The journal is the
// turning point: before it is written the old files come back, from then on the new ones are
// completed.
TEST_F(LayerFileRewriteTest, AKillAtAnyStepIsRecoveredToAllOldOrAllNewFiles)
{
    std::map<QString, QByteArray> const allNew{{"a.oxf", "new a"}, {"b.oxf", "new b"}, {"c.oxf", "new c"}};
    struct Case
    {
        char const* crashPoint;
        bool newFiles;
    };
    for (Case const& entry : {Case{"LayerFileRewrite.linked#1", false}, Case{"LayerFileRewrite.linked#3", false},
                              Case{"LayerFileRewrite.journal", true}, Case{"LayerFileRewrite.renamed#1", true},
                              Case{"LayerFileRewrite.renamed#2", true}, Case{"LayerFileRewrite.done", true}})
    {
        SCOPED_TRACE(entry.crashPoint);
        // Clears what the previous case left, so that each one starts with the two old files and
        // no c.oxf.
        for (auto const& [name, content] : folderSnapshot(m_dir.path()))
            QFile::remove(m_dir.path() + "/" + name);
        writeFile(path("a.oxf"), "old a");
        writeFile(path("b.oxf"), "old b");
        // SIGKILL cannot be caught, so the commit runs in a child process. The environment
        // variable is set there as well and does not reach the test program.
        auto const outcome = runInChild([&] {
            qputenv("OMBRELIX_CRASH_POINT", entry.crashPoint);
            LayerFileRewrite rewrite(m_dir.path());
            stage(rewrite, "a.oxf", "new a");
            stage(rewrite, "b.oxf", "new b");
            stage(rewrite, "c.oxf", "new c");
            return bool(rewrite.commit());
        });
        // Without this check a crash point that is not reached would go unnoticed, as the commit
        // would simply succeed.
        EXPECT_EQ(outcome.signal, SIGKILL);
        ASSERT_TRUE(LayerFileRewrite::recover(m_dir.path()));
        EXPECT_EQ(folderSnapshot(m_dir.path()), entry.newFiles ? allNew : m_before);
    }
}

TEST_F(LayerFileRewriteTest, AnOriginalMovedAsideByAnEarlierVersionComesBack)
{
    // Leaves the old content only under the hidden name and a staged file without a journal.
    // Recovery has to rename the original back and drop the staged content.
    ASSERT_TRUE(QFile::rename(path("a.oxf"), path(".a.oxf.original")));
    writeFile(path(".a.oxf.staged"), "new a");
    ASSERT_TRUE(LayerFileRewrite::recover(m_dir.path()));
    EXPECT_EQ(folderSnapshot(m_dir.path()), m_before);
}

TEST_F(LayerFileRewriteTest, AJournalNamingAPlaceOutsideTheProjectIsRefusedBeforeAnythingMoves)
{
    QTemporaryDir outside;
    writeFile(outside.filePath("precious"), "precious");
    // Named like a staged file for "precious", so following the journal would replace the file
    // outside and show up in the snapshot.
    writeFile(outside.filePath(".precious.staged"), "planted");
    ASSERT_TRUE(QFile::link(outside.path(), path("linked")));
    QString const climbing = QDir(m_dir.path()).relativeFilePath(outside.filePath("precious"));
    ASSERT_TRUE(climbing.startsWith("../"));
    // Three ways out of the folder: a relative path with "..", an absolute path, and a path that
    // looks local but passes through a link.
    for (QString const& line : {climbing, outside.filePath("precious"), QString("linked/precious")})
    {
        SCOPED_TRACE(line.toStdString());
        // A staged file inside comes first: it stays staged, since nothing of the journal is carried out.
        writeFile(path(".a.oxf.staged"), "new a");
        // The journal lists one path per line. The valid a.oxf comes first, so all lines must be
        // checked before the first file is moved.
        writeFile(path(LayerFileRewrite::journalName.toUtf8().constData()), "a.oxf\n" + line.toUtf8() + "\n");
        auto const projectBefore = folderSnapshot(m_dir.path());
        auto const outsideBefore = folderSnapshot(outside.path());
        auto const recovered = LayerFileRewrite::recover(m_dir.path());
        ASSERT_FALSE(recovered);
        EXPECT_NE(recovered.error().find("outside the project folder"), std::string::npos) << recovered.error();
        // The refused journal stays where it is, so the folder still counts as having an
        // unfinished rewrite.
        EXPECT_TRUE(LayerFileRewrite::isPending(m_dir.path()));
        EXPECT_EQ(folderSnapshot(m_dir.path()), projectBefore);
        EXPECT_EQ(folderSnapshot(outside.path()), outsideBefore);
    }
}

}    // namespace
}    // namespace Ombrelix
