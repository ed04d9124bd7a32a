/*
 * Checks that files appear under their final name only once they are complete, that free space is
 * tested up front, and that readers refuse anything but regular files. The writing tests go
 * through an open, write, commit sequence or a call that wraps it, and then look at the folder
 * itself. A folder snapshot compared with the expected names and bytes makes a leftover temporary
 * file fail a test just as a damaged target does. The first test hands its writers to a shared
 * harness, so a new way of saving is covered by adding a row to the table.
 */
#include "sdk/core/AtomicFile.h"
#include "sdk/core/GlobalSettings.h"
#include "sdk/core/Properties.h"
#include "sdk/core/PropertiesIO.h"
#include "sdk/core/RegularFile.h"

#include "tests/support/FaultInjection.h"
#include "tests/support/FolderSnapshot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Ombrelix;
using TestSupport::folderSnapshot;

namespace {

// Ten times the 10000-byte piece of the streamed writer. As all bytes are equal, writing the first
// piece ten times yields exactly this text.
std::string const content(100000, 'n');

Properties sampleTree()
{
    Properties tree("project");
    tree.setParam("name", std::string(5000, 'p'));
    tree.setParam("version", 23);
    return tree;
}

// Gives an empty string for an unreadable file as well as for an empty one, so compare the result
// with non-empty text.
std::string readFile(QString const& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

}    // namespace

TEST(AtomicFileTest, WritersSurviveShortWritesLinksAndReadOnlyFolders)
{
    std::string const settingsXml = *PropertiesIO::write(sampleTree(), PropertiesIO::XML);
    std::vector<TestSupport::WriterCase> const writers{
        {"bytes", "file.bin", [](std::string const& path) { return bool(Filesystem::writeFileAtomically(path, content)); }},
        {"streamed", "streamed.bin",
         [](std::string const& path) {
             auto writer = Filesystem::AtomicFileWriter::open(path);
             // A failed open skips the loop and is reported by the return below. A failed write
             // leaves the lambda before the commit, so the target never gets a partial file.
             for (int piece = 0; writer && piece < 10; ++piece)
                 if (!writer->write(content.data(), 10000))
                     return false;
             return writer && bool(writer->commit());
         }},
        {"properties XML", "project.xml", [](std::string const& path) { return bool(PropertiesIO::writeFile(sampleTree(), path)); }},
        {"properties JSON", "options.json",
         [](std::string const& path) { return bool(PropertiesIO::writeFile(sampleTree(), path, PropertiesIO::JSONIndented)); }},
        {"settings", "settings.xml",
         [](std::string const& path) {
             QFileInfo const file(QString::fromStdString(path));
             qputenv("XDG_CONFIG_HOME", QFileInfo(file.absolutePath()).absolutePath().toUtf8());
             GlobalSettings::init(QFileInfo(file.absolutePath()).fileName().toStdString(), "settings");
             return GlobalSettings::storeValue<std::string>("recentFolder", std::string(3000, 'r'));
         },
         settingsXml},
    };
    for (auto const& writer : writers)
        TestSupport::expectDurableWrites(writer);
}

TEST(AtomicFileTest, AWriterThatIsNotCommittedLeavesNothing)
{
    QTemporaryDir folder;
    std::string const target = folder.filePath("file.txt").toStdString();
    {
        // The inner scope destroys the writer without a commit, and the snapshot has to come after
        // that, since the destructor does the clean-up.
        auto writer = Filesystem::AtomicFileWriter::open(target);
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->write(content));
    }
    EXPECT_TRUE(folderSnapshot(folder.path()).empty());
}

TEST(AtomicFileTest, ANewFileKeepsThePermissionsOfTheOneItReplaces)
{
    QTemporaryDir folder;
    QString const target = folder.filePath("private.txt");
    ASSERT_TRUE(Filesystem::writeFileAtomically(target.toStdString(), "old"));
    ::chmod(target.toUtf8().constData(), 0600);
    // The mode was narrowed by hand after the first write, so this second write has an existing
    // mode to carry over to the new file.
    ASSERT_TRUE(Filesystem::writeFileAtomically(target.toStdString(), "new"));
    struct stat status{};
    ASSERT_EQ(::stat(target.toUtf8().constData(), &status), 0);
    // st_mode also holds the file type, so the mask keeps the permission bits only: 0100600
    // becomes 0600.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(readFile(target), "new");
}

TEST(AtomicFileTest, StagedFilesMoveAPairOnlyWhenVerified)
{
    QTemporaryDir folder;
    std::string const target = folder.filePath("image.mhd").toStdString();
    // Puts the companion file into the staging folder under its final name and the header at the
    // staged path. Neither shows up beside the target before the commit.
    auto writeInto = [](Filesystem::StagedFiles const& staged, std::string const& header) {
        QDir const inside(QString::fromStdString(staged.folder()));
        Filesystem::writeFileAtomically(inside.filePath("image.raw").toStdString(), "voxels");
        Filesystem::writeFileAtomically(staged.path(), header);
    };

    auto refused = Filesystem::StagedFiles::create(target);
    ASSERT_TRUE(refused);
    writeInto(*refused, "refused");
    // The commit runs this check before it moves anything. An error from it stops the commit, and
    // its text must reach the caller within the commit's own error.
    auto result = refused->commit([] { return Utils::Expected<void>(Utils::makeUnexpected(std::string("looks short"))); });
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("looks short"), std::string::npos);
    // Taken while `refused` is still in scope, so the failed commit itself has to clean up, not
    // the destructor.
    EXPECT_TRUE(folderSnapshot(folder.path()).empty());

    auto accepted = Filesystem::StagedFiles::create(target);
    ASSERT_TRUE(accepted);
    writeInto(*accepted, "header");
    ASSERT_TRUE(accepted->commit());
    std::map<QString, QByteArray> const expected{{"image.mhd", "header"}, {"image.raw", "voxels"}};
    EXPECT_EQ(folderSnapshot(folder.path()), expected);

    // Nothing was written into this stage, so the commit has to fail, and the pair from the
    // previous commit must remain as it was.
    auto empty = Filesystem::StagedFiles::create(target);
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->commit());
    EXPECT_EQ(folderSnapshot(folder.path()), expected);
}

TEST(AtomicFileTest, RoomIsCheckedAgainstTheFreeSpace)
{
    QTemporaryDir folder;
    std::string const path = folder.path().toStdString();
    EXPECT_TRUE(Filesystem::checkRoomFor(path, 1000));
    // 2^62 bytes are 4 EiB, far beyond the free space of a test machine, yet still within a signed
    // 64-bit number.
    auto const tooMuch = Filesystem::checkRoomFor(path, std::uint64_t(1) << 62);
    ASSERT_FALSE(tooMuch);
    EXPECT_NE(tooMuch.error().find("bytes are free"), std::string::npos);
}

TEST(RegularFileTest, OnlyRegularFilesAreOpened)
{
    QTemporaryDir folder;
    QString const file = folder.filePath("file.txt");
    ASSERT_TRUE(Filesystem::writeFileAtomically(file.toStdString(), "text"));
    QString const fifo = folder.filePath("fifo");
    // Opening a FIFO for reading normally blocks until a writer comes, so a reader that did not
    // look at the file type would hang here instead of failing.
    ASSERT_EQ(::mkfifo(fifo.toUtf8().constData(), 0600), 0);
    QString const link = folder.filePath("link");
    ASSERT_TRUE(QFile::link(file, link));

    EXPECT_EQ(Filesystem::readRegularFile(file.toStdString()).valueOr(""), "text");
    // A link is judged by what it points to, so one to a regular file is accepted.
    EXPECT_EQ(Filesystem::readRegularFile(link.toStdString()).valueOr(""), "text");
    // /dev/zero never reaches an end, so reading it whole would not finish. The folder and the
    // missing path must be refused by all three entry points too.
    for (QString const& refused : {fifo, folder.path(), QString("/dev/zero"), folder.filePath("missing")})
    {
        SCOPED_TRACE(refused.toStdString());
        EXPECT_FALSE(Filesystem::readRegularFile(refused.toStdString()));
        EXPECT_FALSE(Filesystem::checkRegularFile(refused.toStdString()));
        QFile qfile;
        EXPECT_FALSE(Filesystem::openRegularFile(qfile, refused.toStdString()));
    }
    auto fromFifo = PropertiesIO::readXMLFile(fifo.toStdString());
    ASSERT_FALSE(fromFifo);
    EXPECT_NE(fromFifo.error().find("not a regular file"), std::string::npos);
}
