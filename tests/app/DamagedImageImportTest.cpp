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

}    // namespace
}    // namespace Ombrelix
