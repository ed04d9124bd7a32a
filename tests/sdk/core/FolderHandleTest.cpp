/*
 * Builds a temporary tree with a project folder and a folder beside it, then opens, makes and
 * writes below the project through folder handles. The first test runs a table of refused paths
 * and compares snapshots of the tree around each attempt; the second swaps a folder for a link
 * between writing and committing a file. Both run once for each way of resolving, chosen before
 * the test body starts.
 */
#include "sdk/core/AtomicFile.h"
#include "sdk/core/FolderHandle.h"
#include "sdk/core/RegularFile.h"

#include "tests/model/CapturedLog.h"
#include "tests/support/FolderSnapshot.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Ombrelix;
using Filesystem::FolderHandle;
using TestSupport::folderSnapshot;

namespace {

// A failed assertion here returns from this helper only, so the caller carries on. The text is
// flushed when file goes out of scope, before the caller uses the path.
void writeText(QString const& path, QByteArray const& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

/// Both ways of resolving: openat2, and folder by folder with O_NOFOLLOW as on kernels without it.
class FolderHandleTest : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override { Filesystem::Testing::resolveWithoutOpenat2(GetParam()); }
    // The choice is not held by the fixture, so it is put back for whatever runs next in the same
    // process.
    void TearDown() override { Filesystem::Testing::resolveWithoutOpenat2(false); }
};

// A link anywhere on the way (to a folder outside, to one inside, dangling) is refused and named; nothing climbs out.
TEST_P(FolderHandleTest, ReachesFoldersBelowItsRootOnlyWithoutLinks)
{
    QTemporaryDir base;
    QString const root = base.filePath("project");
    QString const outside = base.filePath("outside");
    writeText(outside + "/secret.txt", "outside");
    writeText(root + "/a/b/file.txt", "inside");
    ASSERT_TRUE(QFile::link(outside, root + "/a/out"));
    ASSERT_TRUE(QFile::link(root + "/a/b", root + "/a/in"));
    // The target is never created. If makeBeneath followed this link, "a/b/dangling/made" could
    // bring the folder "nowhere" into being.
    ASSERT_TRUE(QFile::link(root + "/nowhere", root + "/a/b/dangling"));
    auto handle = FolderHandle::open(root.toStdString());
    ASSERT_TRUE(handle) << handle.error();

    auto reached = handle->openBeneath("a/./b/");
    ASSERT_TRUE(reached) << reached.error();
    // The "." part and the trailing slash are gone from the reported path: "a/./b/" becomes "/a/b"
    // below the root.
    EXPECT_EQ(reached->path(), root.toStdString() + "/a/b");
    EXPECT_EQ(*Filesystem::readRegularFile(reached->pathThroughHandle("file.txt")), "inside");

    struct Case
    {
        char const* relative;
        // A fragment to look for in the message, not the whole message.
        std::string failure;
    };
    std::string const rootText = root.toStdString();
    std::vector<Case> const cases{
        {"a/out", "'" + rootText + "/a/out' is a link"},
        {"a/out/deeper", "'" + rootText + "/a/out' is a link"},
        {"a/in", "'" + rootText + "/a/in' is a link"},
        {"a/b/dangling/made", "'" + rootText + "/a/b/dangling' is a link"},
        {"../outside", "climbs out"},
        {"a/../../outside", "climbs out"},
        {"/etc", "not a relative path"},
        {"a/b/file.txt", "Not a directory"},
        {"a/missing", "No such file or directory"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.relative);
        // Taken over base rather than root, so a folder made beside the project would show up as
        // well.
        auto const before = folderSnapshot(base.path());
        auto opened = handle->openBeneath(c.relative);
        ASSERT_FALSE(opened);
        EXPECT_NE(opened.error().find(c.failure), std::string::npos) << opened.error();
        // A missing folder is a failure for openBeneath alone; making it is what makeBeneath is
        // for, so the second half does not apply.
        if (std::string(c.relative) == "a/missing")
            continue;
        auto made = handle->makeBeneath(c.relative);
        ASSERT_FALSE(made);
        EXPECT_NE(made.error().find(c.failure), std::string::npos) << made.error();
        EXPECT_EQ(folderSnapshot(base.path()), before) << "nothing made";
    }
    // The answer stops at the first link and leaves off "/deeper". Without a link it is empty,
    // even where the path ends in a regular file.
    EXPECT_EQ(handle->linkOnTheWay("a/out/deeper"), rootText + "/a/out");
    EXPECT_EQ(handle->linkOnTheWay("a/b/file.txt"), "");

    // Neither "new" nor "deeper" exists yet, so one call has to make two levels.
    auto made = handle->makeBeneath("a/b/new/deeper");
    ASSERT_TRUE(made) << made.error();
    EXPECT_TRUE(QFileInfo(root + "/a/b/new/deeper").isDir());
}

// A folder swapped for a link after its handle was taken: a file written by path through the handle goes where the
// handle points, never through the link, and the temporary file never appears outside. The new name is synced to
// disk (nothing is logged), and messages name the folder as it was opened, not the handle's /proc path.
TEST_P(FolderHandleTest, AFolderSwappedForALinkWhileAFileIsWrittenIsNotWrittenThrough)
{
    TestSupport::CapturedLog log;
    QTemporaryDir base;
    QString const root = base.filePath("project");
    QString const outside = base.filePath("outside");
    writeText(outside + "/labels.txt", "outside");
    writeText(root + "/layer/labels.txt", "old");
    auto handle = FolderHandle::open(root.toStdString());
    ASSERT_TRUE(handle);
    auto layer = handle->openBeneath("layer");
    ASSERT_TRUE(layer);
    // The path leads through the open descriptor of layer, so layer has to stay alive until the
    // commit.
    auto writer = Filesystem::AtomicFileWriter::open(layer->pathThroughHandle("labels.txt"));
    ASSERT_TRUE(writer) << writer.error();
    ASSERT_TRUE(writer->write("new"));

    // The order matters: the text is written under the old name, and the swap comes before commit
    // puts the file in place. A commit that looked up "/layer" by name would now replace
    // labels.txt in the outside folder.
    ASSERT_TRUE(QDir(root).rename("layer", "layer.moved"));
    ASSERT_TRUE(QFile::link(outside, root + "/layer"));
    auto const outsideBefore = folderSnapshot(outside);
    ASSERT_TRUE(writer->commit());
    EXPECT_TRUE(log.empty());

    EXPECT_EQ(folderSnapshot(outside), outsideBefore);
    // The descriptor follows the folder, not its name, so the new text is found under
    // "layer.moved".
    QFile moved(root + "/layer.moved/labels.txt");
    ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
    EXPECT_EQ(moved.readAll(), "new");
    std::string const knownLayer = root.toStdString() + "/layer";
    for (std::string const& failure : {Filesystem::AtomicFileWriter::open(layer->pathThroughHandle("missing/labels.txt")).error(),
                                       Filesystem::readRegularFile(layer->pathThroughHandle("missing.txt")).error()})
    {
        EXPECT_NE(failure.find("'" + knownLayer + "/missing"), std::string::npos) << failure;
        EXPECT_EQ(failure.find("/proc/"), std::string::npos) << failure;
    }
    // Appending "0" turns descriptor 7 into 70, for example. Matching only the beginning of the
    // text would take that for the known handle and rewrite it wrongly.
    EXPECT_EQ(Filesystem::knownPath("/proc/self/fd/" + std::to_string(layer->descriptor()) + "0/x"),
              "/proc/self/fd/" + std::to_string(layer->descriptor()) + "0/x")
        << "another descriptor's path stays as it is";

    // The root handle looks the name up afresh and meets the link, while the older layer handle
    // still points to the moved folder.
    auto relinked = handle->openBeneath("layer");
    ASSERT_FALSE(relinked);
    EXPECT_NE(relinked.error().find("'" + root.toStdString() + "/layer' is a link"), std::string::npos) << relinked.error();
}

INSTANTIATE_TEST_SUITE_P(Resolving, FolderHandleTest, ::testing::Values(false, true),
                         [](auto const& info) { return info.param ? "FolderByFolder" : "Openat2"; });

}    // namespace
