/*
 * Exercises a temporary file object from creation to removal: who may access it, when it
 * disappears, how it is renamed, and whether property trees and image containers can be written
 * through it. A TemporaryFolder comes first in each test, and the created files are expected
 * inside it, so its listing shows what is left. Inner scopes end the file objects' lives before
 * the checks on deletion.
 */
#include "files/ExclusiveTemporaryFile.h"

#include "files/Saving.h"
#include "sdk/core/Properties.h"
#include "sdk/core/PropertiesIO.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/OmbrelixFile.h"
#include "tests/support/TemporaryFolder.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace Ombrelix;
using TestSupport::TemporaryFolder;

namespace {

// Masked with a file's permissions this must give 0: a single group or other bit fails the test,
// while the owner's bits are ignored.
QFile::Permissions const othersMayTouch = QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;

}    // namespace

TEST(ExclusiveTemporaryFile, IsOwnerOnlyAndGoneUnlessKept)
{
    TemporaryFolder folder;
    std::string deleted;
    {
        auto file = IO::ExclusiveTemporaryFile::create(".oxw");
        ASSERT_TRUE(file) << file.error();
        // Copied out, as the path is checked after the object has gone.
        deleted = file->path();
        EXPECT_TRUE(QString::fromStdString(deleted).startsWith(folder.path()));
        EXPECT_TRUE(QString::fromStdString(deleted).endsWith(".oxw"));
        EXPECT_EQ(QFileInfo(QString::fromStdString(deleted)).permissions() & othersMayTouch, 0);
    }
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(deleted)));

    std::string kept;
    {
        auto file = IO::ExclusiveTemporaryFile::create("");
        // 11 is the text's length without the terminating null.
        ASSERT_TRUE(file->write("handed over", 11));
        kept = file->keep();
        // After keep() the object names no file, and the file outlives it.
        EXPECT_TRUE(file->path().empty());
    }
    QFile read(QString::fromStdString(kept));
    ASSERT_TRUE(read.open(QIODevice::ReadOnly));
    EXPECT_EQ(read.readAll(), "handed over");
}

TEST(ExclusiveTemporaryFile, TakesANewExtensionWithoutLettingGoOfItsContent)
{
    TemporaryFolder folder;
    {
        auto file = IO::ExclusiveTemporaryFile::create("");
        ASSERT_TRUE(file) << file.error();
        ASSERT_TRUE(file->write("downloaded", 10));

        auto renamed = std::move(*file).withExtension(".nii.gz");
        ASSERT_TRUE(renamed) << renamed.error();
        EXPECT_TRUE(file->path().empty());
        QString const path = QString::fromStdString(renamed->path());
        EXPECT_TRUE(path.endsWith(".nii.gz"));
        // A single entry proves that nothing stays behind under the old name.
        EXPECT_EQ(folder.entries(), QStringList{QFileInfo(path).fileName()});
        EXPECT_EQ(QFileInfo(path).permissions() & othersMayTouch, 0);
        // Continues after the first ten bytes, so the rename must preserve the write position.
        ASSERT_TRUE(renamed->write(" and more", 9));
        QFile read(path);
        ASSERT_TRUE(read.open(QIODevice::ReadOnly));
        EXPECT_EQ(read.readAll(), "downloaded and more");
    }
    EXPECT_EQ(folder.entries(), QStringList());
}

TEST(ExclusiveTemporaryFile, TakesPropertyTreesAndContainers)
{
    TemporaryFolder folder;
    Properties tree;
    tree.setParam("workspaceVersion", 10);
    tree.addSubProperties("Algorithms")->setParam("execute", true);
    auto treeFile = IO::ExclusiveTemporaryFile::create(".oxw");
    ASSERT_TRUE(IO::writeProperties(tree, *treeFile));
    // Read back by path while treeFile is still alive, since its end would delete the file.
    auto readTree = PropertiesIO::readXMLFile(treeFile->path());
    ASSERT_TRUE(readTree) << readTree.error();
    int version = 0;
    EXPECT_TRUE((*readTree)->param("workspaceVersion", version) && version == 10);

    SharedImageSet labels(std::make_unique<TypedImage<std::uint8_t>>(Eigen::Vector3i(4, 3, 1)));
    auto imageFile = IO::ExclusiveTemporaryFile::create(".oxf");
    ASSERT_TRUE(IO::saveSharedImageSetToOxf(labels, *imageFile, true));
    OmbrelixFile container(imageFile->path());
    auto loaded = container.load();
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_EQ(loaded->size(), 1u);
}
