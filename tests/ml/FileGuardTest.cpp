/*
 * Checks that a file guard deletes its file once, when the last guard it was moved to goes out of
 * scope, and spares a file renamed away.
 */
#include "ml/FileGuard.h"
#include "tests/ml/StoreTestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Ombrelix;
using TestSupport::writeFile;

TEST(FileGuardTest, DeletesOnceThroughMovesAndKeepsRenamedFiles)
{
    QTemporaryDir dir;
    QString const path = dir.filePath("a.temp");
    writeFile(path, "x");
    {
        Utils::FileGuard first(Filesystem::Path(path.toStdString()));
        Utils::FileGuard second(std::move(first));
        EXPECT_TRUE(first.file().isEmpty());
        EXPECT_EQ(second.file().string(), path.toStdString());
        Utils::FileGuard third(Filesystem::Path(dir.filePath("other").toStdString()));
        // The assigned-to guard already holds "other", which was never created; taking over
        // "a.temp" must not delete it.
        third = std::move(second);
        EXPECT_TRUE(QFile::exists(path));
    }
    EXPECT_FALSE(QFile::exists(path));

    writeFile(path, "x");
    {
        Utils::FileGuard guard(Filesystem::Path(path.toStdString()));
        QFile::rename(path, dir.filePath("a"));
    }
    EXPECT_TRUE(QFile::exists(dir.filePath("a")));
}
