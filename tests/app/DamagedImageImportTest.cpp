#include "files/ImportEntry.h"
#include "files/PathLoading.h"
#include "model/Project.h"
#include "sdk/algorithm/FactoryRegistry.h"
#include "sdk/dicom/DicomIoAlgorithm.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/IoAlgorithmRegistration.h"
#include "tests/model/ProjectFixtures.h"
#include "tests/support/DamagedFiles.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>

namespace Ombrelix {
namespace {

std::string writtenBitmap(QTemporaryDir const& dir, char const* name)
{
    SharedImageSet picture(TestSupport::frame<std::uint8_t>({16, 12, 1}, std::vector<std::uint8_t>(16 * 12, 90)));
    auto writer = FactoryRegistry::get().instantiateIoAlgorithm("IO.ImageIo", DataList{&picture});
    std::string const path = dir.filePath(name).toStdString();
    writer->setLocation(path);
    writer->compute();
    return writer->status() == Algorithm::Success ? TestSupport::readBytes(path) : std::string();
}

// A PNG whose header declares 2,000,000 columns and a JPEG whose frame declares none, imported as the Other Files
// page imports them and read as `annotate` reads them: each is refused naming the file (both ended the process).
TEST(DamagedImageImportTest, DamagedBitmapsAreRefusedNamingTheFileWhenImportedAndWhenOpened)
{
    IO::registerIoAlgorithms();
    Dicom::registerDicomIoAlgorithms();
    QTemporaryDir dir;
    std::string png = writtenBitmap(dir, "valid.png");
    std::string jpeg = writtenBitmap(dir, "valid.jpg");
    ASSERT_FALSE(png.empty());
    ASSERT_FALSE(jpeg.empty());
    TestSupport::putBigEndian(png, 16, 2000000, 4);
    TestSupport::refreshPngChecksums(png);
    std::size_t const frame = TestSupport::findJpegFrameHeader(jpeg);
    ASSERT_NE(frame, std::string::npos);
    TestSupport::putBigEndian(jpeg, frame + 7, 0, 2);
    QString const damagedPng = dir.filePath("wide.png");
    QString const damagedJpeg = dir.filePath("empty.jpg");
    TestSupport::writeBytes(damagedPng.toStdString(), png);
    TestSupport::writeBytes(damagedJpeg.toStdString(), jpeg);

    auto project = Project::createNewLocalProject(TestSupport::localSettings(dir.filePath("project")), TestSupport::organAndVesselLayers(),
                                                  TestSupport::pointLayer());
    ASSERT_TRUE(project);
    for (QString const& path : {damagedPng, damagedJpeg})
    {
        SCOPED_TRACE(path.toStdString());
        Import::Entry entry;
        entry.path = path;
        Project::ImportResult const result = project->import({entry}, true, Project::AllPixelwiseLayers, nullptr);
        EXPECT_EQ(result.importedDatasets, 0);
        EXPECT_TRUE(std::any_of(result.errors.begin(), result.errors.end(),
                                [&](std::string const& error) {
                                    return error.find(path.toStdString()) != std::string::npos && error.find("data is damaged") != std::string::npos;
                                }))
            << (result.errors.empty() ? "no error" : result.errors.front());
        EXPECT_TRUE(IO::loadSharedImageSetsFromPath(path, nullptr, nullptr).empty());
    }
}

// Files whose layout disagrees with their headers, imported in one go with a sound file as the Other Files page imports
// them and read as `annotate` reads them: each is refused naming the file and the reason (the RLE bitmap and the empty
// list of data files ended the process, the NIfTI file read with half of its voxels zeros) and the sound file is
// imported.
TEST(DamagedImageImportTest, FilesThatDisagreeWithTheirHeadersAreRefusedAndTheImportGoesOn)
{
    IO::registerIoAlgorithms();
    Dicom::registerDicomIoAlgorithms();
    QTemporaryDir dir;
    ASSERT_FALSE(writtenBitmap(dir, "sound.png").empty());
    SharedImageSet volume(TestSupport::frame<std::int16_t>({4, 3, 2}, std::vector<std::int16_t>(24, 300)));
    auto writer = FactoryRegistry::get().instantiateIoAlgorithm("IO.NiftiIo", DataList{&volume});
    writer->setLocation(dir.filePath("bitpix.nii").toStdString());
    writer->compute();
    ASSERT_EQ(writer->status(), Algorithm::Success);
    std::string nifti = TestSupport::readBytes(dir.filePath("bitpix.nii").toStdString());
    TestSupport::putLittleEndian(nifti, 72, 8, 2);
    TestSupport::writeBytes(dir.filePath("bitpix.nii").toStdString(), nifti);
    TestSupport::writeBytes(dir.filePath("runs.bmp").toStdString(), TestSupport::rleBitmap(false, std::string("\xC8\x05\x00\x01", 4)));
    TestSupport::writeBytes(dir.filePath("tiles.tif").toStdString(), TestSupport::tiledTiff(65536));
    TestSupport::writeBytes(dir.filePath("list.mhd").toStdString(),
                            "ObjectType = Image\nNDims = 3\nDimSize = 4 4 2\nElementType = MET_UCHAR\nElementDataFile = LIST\n\n");

    struct Case
    {
        char const* file;
        char const* reason;
    };
    std::vector<Case> const cases{
        {"bitpix.nii", "a bitpix of 8"},
        {"runs.bmp", "runs past the image"},
        {"tiles.tif", "gives tiles of 65536 x 65536 pixels"},
        {"list.mhd", "the data file list names no file"},
    };
    std::vector<Import::Entry> entries(cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i)
        entries[i].path = dir.filePath(cases[i].file);
    entries.back().path = dir.filePath("sound.png");

    auto project = Project::createNewLocalProject(TestSupport::localSettings(dir.filePath("project")), TestSupport::organAndVesselLayers(),
                                                  TestSupport::pointLayer());
    ASSERT_TRUE(project);
    Project::ImportResult const result = project->import(entries, true, Project::AllPixelwiseLayers, nullptr);
    EXPECT_EQ(result.importedDatasets, 1);
    for (Case const& c : cases)
    {
        std::string const path = dir.filePath(c.file).toStdString();
        SCOPED_TRACE(path);
        EXPECT_TRUE(std::any_of(result.errors.begin(), result.errors.end(),
                                [&](std::string const& error) { return error.find(path) != std::string::npos && error.find(c.reason) != std::string::npos; }))
            << (result.errors.empty() ? "no error" : result.errors.front());
        EXPECT_TRUE(IO::loadSharedImageSetsFromPath(QString::fromStdString(path), nullptr, nullptr).empty());
    }
}

// A DICOM folder imported as the DICOM tab imports it, holding a series and an object without SOP instance and series
// UIDs: the series is imported and the object named with its reason (it was left out without a word), once however
// many entries read the folder.
TEST(DamagedImageImportTest, TheDicomFilesAFolderImportLeavesOutAreNamedWithTheirReasons)
{
    IO::registerIoAlgorithms();
    Dicom::registerDicomIoAlgorithms();
    QTemporaryDir dir;
    QString const folder = dir.filePath("mixed");
    QString const other = dir.filePath("other");
    for (auto const& [target, uid, slices] : {std::tuple(folder, "1.2.826.0.1.3680043.8.498.121", "2"), std::tuple(other, "1.2.826.0.1.3680043.8.498.122", "1")})
    {
        auto const written = TestSupport::runProcess("/usr/bin/python3", {TestSupport::sourceDir() + "/tests/io/dicom_series.py", target, uid, "Ann", "", "", slices});
        ASSERT_EQ(written.exitCode, 0) << written.output;
    }
    std::string bytes = TestSupport::readBytes(other.toStdString() + "/1.2.826.0.1.3680043.8.498.122_000.dcm");
    // Their elements become ones of the neighbouring tags.
    for (auto const& [uid, neighbour] : {std::pair<std::string, std::string>{{"\x08\x00\x18\x00UI", 6}, {"\x08\x00\x19\x00UI", 6}},
                                         {{"\x20\x00\x0e\x00UI", 6}, {"\x20\x00\x0f\x00UI", 6}}})
    {
        std::size_t const at = bytes.find(uid);
        ASSERT_NE(at, std::string::npos);
        ASSERT_EQ(bytes.find(uid, at + 1), std::string::npos);
        bytes.replace(at, uid.size(), neighbour);
    }
    std::string const withoutUids = folder.toStdString() + "/without-uids.dcm";
    TestSupport::writeBytes(withoutUids, bytes);

    auto project = Project::createNewLocalProject(TestSupport::localSettings(dir.filePath("project")), TestSupport::organAndVesselLayers(),
                                                  TestSupport::pointLayer());
    ASSERT_TRUE(project);
    Import::Entry entry;
    entry.path = folder;
    entry.loaderId = "DICOM.DicomIOAlgorithmFolder";
    Project::ImportResult const result = project->import({entry, entry}, false, Project::AllPixelwiseLayers, nullptr);
    EXPECT_EQ(result.importedDatasets, 1);
    EXPECT_EQ(result.existingDatasets, 1);
    // A note beside what was imported: a file is no dataset that could not be imported.
    EXPECT_TRUE(result.errors.empty());
    std::string const reason = "'" + withoutUids + "' has no SOP Instance UID";
    EXPECT_EQ(std::count_if(result.notes.begin(), result.notes.end(), [&](std::string const& note) { return note.find(reason) != std::string::npos; }), 1);
}

}    // namespace
}    // namespace Ombrelix
