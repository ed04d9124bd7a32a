#include "files/ProjectFileTransfer.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Ombrelix;

// A FIFO planted where a project file was expected (in a project being imported or copied) is refused at once: the
// copy would otherwise wait for a writer forever.
TEST(ProjectFileTransfer, aFifoIsNotCopiedAndNothingIsWritten)
{
    QTemporaryDir folder;
    QString const pipe = folder.filePath("labels.oxf");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    QString const target = folder.filePath("copy.oxf");
    auto const copied = IO::copyFileChecked(pipe, target);
    ASSERT_FALSE(copied);
    EXPECT_NE(copied.error().find("it is not a regular file"), std::string::npos) << copied.error();
    EXPECT_FALSE(QFile::exists(target));
}
