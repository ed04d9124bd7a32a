#include "tests/sdk/dicom/DicomTestSupport.h"

#include "sdk/dicom/DicomLoader.h"
#include "sdk/dicom/DicomParser.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>

namespace Ombrelix {
namespace {

/// Whether a listing shows the file: in one of its series, or among the unreadable files with a reason that names it.
bool listsFile(std::vector<Dicom::Series> const& series, std::vector<Dicom::UnreadableFile> const& unreadable, std::string const& path)
{
    for (Dicom::Series const& entry : series)
        for (auto const& file : entry.files)
            if (file.url.toLocalFile() == path)
                return true;
    return std::any_of(unreadable.begin(), unreadable.end(),
                       [&](Dicom::UnreadableFile const& file) { return file.path == path && file.reason.find(path) != std::string::npos; });
}

/// pydicom's test data holds objects on which GDCM stops the whole process (a DICOMDIR without record offsets,
/// one-frame dose objects); scanning and loading must survive them and say why a file is passed over.
TEST(OutsideDicomTest, EveryFileOfPydicomsTestDataIsListedOrNamedWithItsReasonAloneAndAllTogether)
{
    QStringList const files = TestSupport::pydicomTestFiles();
    if (files.isEmpty())
        GTEST_SKIP() << "pydicom's test data is missing (scripts/setup installs python3-pydicom)";
    Testing::registerDicom();

    QTemporaryDir together;
    for (QString const& file : files)
    {
        SCOPED_TRACE(file.toStdString());
        QTemporaryDir alone;
        std::string const copy = alone.filePath(QFileInfo(file).fileName()).toStdString();
        ASSERT_TRUE(QFile::copy(file, QString::fromStdString(copy)));
        QString const relative = QDir("/usr/lib/python3/dist-packages/pydicom/data/test_files").relativeFilePath(file);
        ASSERT_TRUE(QDir(together.path()).mkpath(QFileInfo(relative).path()));
        ASSERT_TRUE(QFile::copy(file, together.filePath(relative)));

        Dicom::DicomLoader lister(alone.path().toStdString());
        auto const listed = lister.listSeries();
        ASSERT_TRUE(listed) << listed.error();
        EXPECT_TRUE(listsFile(*listed, lister.unreadableFiles(), copy));

        Dicom::DicomLoader loader(alone.path().toStdString());
        auto const loaded = loader.loadImages();
        ASSERT_TRUE(loaded) << loaded.error();
        // A load that finds nothing names the DICOM files it passed over; other files are only listed.
        bool const dicom = std::none_of(lister.unreadableFiles().begin(), lister.unreadableFiles().end(),
                                        [&](Dicom::UnreadableFile const& file) { return file.path == copy && !file.isDicom; });
        if (loaded->empty() && dicom)
        {
            EXPECT_NE(loader.message().find(copy), std::string::npos) << loader.message();
        }
        for (Dicom::ParseMode mode : {Dicom::ParseMode::Header, Dicom::ParseMode::Full})
        {
            auto const parsed = Dicom::parseFile(copy, mode);
            if (!parsed)
            {
                EXPECT_NE(parsed.error().find(copy), std::string::npos) << parsed.error();
            }
        }
    }

    std::string const all = together.path().toStdString() + "?recursive=1";
    Dicom::DicomLoader lister(all);
    auto const listed = lister.listSeries();
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_FALSE(listed->empty());
    for (QString const& file : files)
    {
        std::string const copy = together.filePath(QDir("/usr/lib/python3/dist-packages/pydicom/data/test_files").relativeFilePath(file)).toStdString();
        EXPECT_TRUE(listsFile(*listed, lister.unreadableFiles(), copy)) << copy;
    }
    auto const loaded = Dicom::DicomLoader(all).loadImages();
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_FALSE(loaded->empty());
}

TEST(OutsideDicomTest, ADicomdirIsPassedOverWithANote)
{
    QStringList const files = TestSupport::pydicomTestFiles();
    if (files.isEmpty())
        GTEST_SKIP() << "pydicom's test data is missing (scripts/setup installs python3-pydicom)";
    Testing::registerDicom();
    QTemporaryDir folder;
    std::string const copy = folder.filePath("DICOMDIR").toStdString();
    ASSERT_TRUE(QFile::copy("/usr/lib/python3/dist-packages/pydicom/data/test_files/dicomdirtests/DICOMDIR-nooffset", QString::fromStdString(copy)));

    auto const parsed = Dicom::parseFile(copy, Dicom::ParseMode::Header);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), "'" + copy + "' is a DICOMDIR, the index of a DICOM medium, not an image; the files it lists are read on their own");
    Dicom::DicomLoader loader(folder.path().toStdString());
    auto const loaded = loader.loadImages();
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_TRUE(loaded->empty());
    EXPECT_EQ(loader.message(), "No DICOM images found in '" + folder.path().toStdString() + "': " + parsed.error());
}

}    // namespace
}    // namespace Ombrelix
