#include "tests/sdk/dicom/DicomTestSupport.h"

#include "sdk/dicom/DicomLoader.h"
#include "sdk/dicom/DicomParser.h"
#include "sdk/image/SharedImageSet.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>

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
            auto const parsed = Testing::readThroughReader(copy, mode);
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

/// A multi-frame object whose frames lie at places of their own (a dose grid with its frame offsets, an enhanced
/// object with plane positions) is one volume; its real values are its stored values mapped by the dose scaling or
/// rescale. Frames without a place stay 2D frames of one image set. Dose grids of one frame, which may leave out
/// their number of frames, are among them.
TEST(OutsideDicomTest, EveryMultiFrameFileOfPydicomsTestDataLoadsFrameByFrameWherePydicomPlacesIt)
{
    if (TestSupport::pydicomTestFiles().isEmpty())
        GTEST_SKIP() << "pydicom's test data is missing (scripts/setup installs python3-pydicom)";
    Testing::registerDicom();
    QJsonObject const expected = Testing::runDicomFixture("multiframe", "/usr/lib/python3/dist-packages/pydicom/data/test_files");
    QJsonArray const files = expected["files"].toArray();
    ASSERT_GE(files.size(), 6);
    for (QJsonValue const& entry : files)
    {
        QJsonObject const file = entry.toObject();
        std::string const path = file["path"].toString().toStdString();
        SCOPED_TRACE(path);
        QJsonArray const frames = file["frames"].toArray();
        auto const loaded = Dicom::DicomLoader(path).loadImages();
        ASSERT_TRUE(loaded) << loaded.error();
        ASSERT_EQ(loaded->size(), 1u);
        SharedImageSet const& images = *loaded->front();
        bool const placed = frames[0].toObject().contains("position");
        if (placed)
        {
            EXPECT_EQ(images.size(), 1) << "one volume";
            EXPECT_EQ(images.mem(0)->slices(), frames.size());
        }
        else
            EXPECT_EQ(images.size(), frames.size()) << "one 2D frame each";
        EXPECT_EQ(images.mem(0)->width(), file["columns"].toInt());
        EXPECT_EQ(images.mem(0)->height(), file["rows"].toInt());

        std::vector<Testing::LoadedSlice> slices = Testing::slicesOf(images);
        ASSERT_EQ(slices.size(), std::size_t(frames.size()));
        for (int index = 0; index < frames.size(); ++index)
        {
            QJsonObject const frame = frames[index].toObject();
            double const sum = frame["sum"].toDouble();
            // Frames without a place are kept in their order; placed ones are found where pydicom puts them.
            auto const found = std::find_if(slices.begin(), slices.end(), [&](Testing::LoadedSlice const& slice) {
                return !slice.matched && (!placed || (slice.position - Testing::vectorOf(frame["position"])).norm() < 1e-3);
            });
            ASSERT_NE(found, slices.end()) << "frame " << index << " is not where pydicom puts it";
            found->matched = true;
            if (placed)
            {
                EXPECT_LT((found->diagonal - Testing::vectorOf(frame["diagonal"])).norm(), 1e-3) << "frame " << index;
            }
            EXPECT_NEAR(found->sum, sum, 1e-9 * std::max(1.0, std::abs(sum))) << "frame " << index;
        }
    }
}

QString const pydicomFiles = "/usr/lib/python3/dist-packages/pydicom/data/test_files/";

/// `MR_truncated.dcm` is a cut copy of `MR_small.dcm` (the same SOP Instance UID): the series lacks nothing.
TEST(OutsideDicomTest, ADamagedCopyOfAnObjectIsNamedAsACopyAndTheSeriesIsWhole)
{
    if (TestSupport::pydicomTestFiles().isEmpty())
        GTEST_SKIP() << "pydicom's test data is missing (scripts/setup installs python3-pydicom)";
    Testing::registerDicom();
    QTemporaryDir folder;
    for (QString const name : {"MR_small.dcm", "MR_truncated.dcm"})
        ASSERT_TRUE(QFile::copy(pydicomFiles + name, folder.filePath(name)));
    std::string const intact = folder.filePath("MR_small.dcm").toStdString();
    std::string const copy = folder.filePath("MR_truncated.dcm").toStdString();

    Dicom::DicomLoader lister(folder.path().toStdString());
    auto const listed = lister.listSeries();
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_FALSE(listed->front().isIncomplete()) << listed->front().damagedFiles.size() << " damaged, " << listed->front().gaps.size() << " gaps";
    ASSERT_EQ(lister.unreadableFiles().size(), 1u);
    EXPECT_EQ(lister.unreadableFiles()[0].reason, "'" + copy + "' is a damaged copy of the object of '" + intact + "' and is left out");

    auto const loaded = Dicom::DicomLoader(folder.path().toStdString()).loadImages();
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->size(), 1u);
}

/// Four CT slices of dicomdirtests: one at -99.48 mm, three 1.25 mm apart from 103.02 mm (instance numbers 18 and
/// 180-182): 161 slices are missing in between.
TEST(OutsideDicomTest, TheSlicesMissingFromAStackWithALargeGapAreCountedByTheirSpacing)
{
    if (TestSupport::pydicomTestFiles().isEmpty())
        GTEST_SKIP() << "pydicom's test data is missing (scripts/setup installs python3-pydicom)";
    Testing::registerDicom();
    Dicom::DicomLoader lister((pydicomFiles + "dicomdirtests/77654033/CT2").toStdString());
    auto const listed = lister.listSeries();
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().gaps, std::vector<std::string>{"161 slices are missing between the slices at -99.48 mm and 103.02 mm"});
}

/// The JPEG 2000 objects of pydicom's test data load at the size of their headers; the lossless copy of `MR_small.dcm`
/// holds its values. One whose codestream declares another width (a sequence delimiter written over it) is refused.
TEST(OutsideDicomTest, JpegTwoThousandObjectsLoadAtTheirHeadersSize)
{
    if (TestSupport::pydicomTestFiles().isEmpty())
        GTEST_SKIP() << "pydicom's test data is missing (scripts/setup installs python3-pydicom)";
    Testing::registerDicom();
    struct Case
    {
        char const* name;
        int columns;
        int rows;
    };
    Case const cases[]{{"693_J2KI.dcm", 512, 512},
                       {"GDCMJ2K_TextGBR.dcm", 400, 400},
                       {"J2K_pixelrep_mismatch.dcm", 512, 512},
                       {"JPEG2000.dcm", 256, 1024},
                       {"MR_small_jp2klossless.dcm", 64, 64}};
    auto const loadAlone = [](QString const& name) -> std::unique_ptr<SharedImageSet> {
        QTemporaryDir folder;
        EXPECT_TRUE(QFile::copy(pydicomFiles + name, folder.filePath(name)));
        auto loaded = Dicom::DicomLoader(folder.path().toStdString()).loadImages();
        if (!loaded || loaded->size() != 1u)
        {
            ADD_FAILURE() << name.toStdString() << ": " << (loaded ? std::to_string(loaded->size()) + " sets" : loaded.error());
            return nullptr;
        }
        return std::move(loaded->front());
    };
    for (Case const& test : cases)
    {
        SCOPED_TRACE(test.name);
        auto const images = loadAlone(test.name);
        ASSERT_TRUE(images);
        EXPECT_EQ(images->mem(0)->width(), test.columns);
        EXPECT_EQ(images->mem(0)->height(), test.rows);
    }

    QTemporaryDir folder;
    QString const overwritten = folder.filePath("JPEG2000-embedded-sequence-delimiter.dcm");
    ASSERT_TRUE(QFile::copy(pydicomFiles + "JPEG2000-embedded-sequence-delimiter.dcm", overwritten));
    auto const refused = Testing::readThroughReader(overwritten.toStdString(), Dicom::ParseMode::Full);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("its compressed frame 1 holds 3722445056 x 1024 pixels of 1 sample (16 bits), not the 256 x 1024"),
              std::string::npos)
        << refused.error();

    auto const lossless = loadAlone("MR_small_jp2klossless.dcm");
    auto const plain = loadAlone("MR_small.dcm");
    ASSERT_TRUE(lossless && plain);
    for (std::size_t index = 0; index < std::size_t(64 * 64); ++index)
        ASSERT_EQ(lossless->mem(0)->valueAsDouble(index), plain->mem(0)->valueAsDouble(index)) << "voxel " << index;
}

/// `image_dfl.dcm` is stored in the deflated encoding: it is offered and read as pydicom reads it (a 512 x 512 image
/// whose values add up to 33,322,688); cut short, it is refused as such.
TEST(OutsideDicomTest, ADeflatedFileIsListedAndReadAndACutOneIsRefused)
{
    if (TestSupport::pydicomTestFiles().isEmpty())
        GTEST_SKIP() << "pydicom's test data is missing (scripts/setup installs python3-pydicom)";
    Testing::registerDicom();
    QTemporaryDir folder;
    QString const path = folder.filePath("image_dfl.dcm");
    ASSERT_TRUE(QFile::copy(pydicomFiles + "image_dfl.dcm", path));

    Dicom::DicomLoader lister(folder.path().toStdString());
    auto const listed = lister.listSeries();
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_FALSE(listed->front().isIncomplete());
    EXPECT_TRUE(lister.unreadableFiles().empty());
    auto const loaded = Dicom::DicomLoader(folder.path().toStdString()).loadImages();
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_EQ(loaded->size(), 1u);
    MemImage const& image = *loaded->front()->mem(0);
    ASSERT_EQ(image.width(), 512);
    ASSERT_EQ(image.height(), 512);
    double sum = 0.0;
    for (std::size_t index = 0; index < std::size_t(512 * 512); ++index)
        sum += image.valueAsDouble(index);
    EXPECT_EQ(sum, 33322688.0);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.resize(file.size() / 2));
    file.close();
    auto const cut = Testing::readThroughReader(path.toStdString(), Dicom::ParseMode::Full);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), "'" + path.toStdString() + "' is cut short");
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

    auto const parsed = Testing::readThroughReader(copy, Dicom::ParseMode::Header);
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
