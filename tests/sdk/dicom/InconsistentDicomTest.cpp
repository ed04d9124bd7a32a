#include "tests/sdk/dicom/DicomTestSupport.h"

#include "sdk/core/GlobalSettings.h"
#include "sdk/core/ScopeGuard.h"
#include "sdk/dicom/DicomLoader.h"
#include "sdk/image/ImageSizeLimit.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/ReaderProcess.h"

#include "tests/support/ResidentMemory.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QTemporaryDir>

#include <cstdlib>
#include <map>
#include <string>

// Objects that contradict what they declare (an element's VR, the samples of a colour model, a fragment's length, the
// size of a compressed frame) once stopped the process or came back as wrong voxels; each is refused with its reason
// and the load goes on with the other files.
namespace Ombrelix {
namespace {

bool namesFile(std::vector<std::string> const& reasons, std::string const& path, std::string const& reason)
{
    for (std::string const& text : reasons)
        if (text.find("'" + path + "' " + reason) != std::string::npos)
            return true;
    return false;
}

class InconsistentDicom : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        Testing::registerDicom();
        s_folder = std::make_unique<QTemporaryDir>();
        s_fixture = Testing::runDicomFixture("hostile", s_folder->path());
    }
    static void TearDownTestSuite() { s_folder.reset(); }

    static std::unique_ptr<QTemporaryDir> s_folder;
    static QJsonObject s_fixture;
};

std::unique_ptr<QTemporaryDir> InconsistentDicom::s_folder;
QJsonObject InconsistentDicom::s_fixture;

TEST_F(InconsistentDicom, EachIsRefusedWithItsReasonAndTheOtherFilesLoad)
{
    std::map<std::string, std::string> const reasons{
        {"meta-vr", "cannot be read: its element (0002,0012) has no valid value representation"},
        {"one-sample-RGB", "cannot be read: its photometric interpretation RGB needs 3 samples per pixel, not 1"},
        {"one-sample-HSV", "cannot be read: its photometric interpretation HSV needs 3 samples per pixel, not 1"},
        {"one-sample-YBR_FULL_422", "cannot be read: its photometric interpretation YBR_FULL_422 needs 3 samples per pixel, not 1"},
        {"fragment-length", "is cut short"},
        {"jpeg-smaller", "cannot be read: its compressed frame 1 holds 16 x 16 pixels of 1 sample (8 bits), not the 32 x 32 pixels of 1 sample (8 bits "
                         "allocated) of its header"},
    };
    QJsonArray const cases = s_fixture["cases"].toArray();
    ASSERT_EQ(std::size_t(cases.size()), reasons.size());
    for (QJsonValue const entry : cases)
    {
        std::string const name = entry.toObject()["name"].toString().toStdString();
        std::string const path = entry.toObject()["path"].toString().toStdString();
        SCOPED_TRACE(name);
        auto const read = Testing::readThroughReader(path, Dicom::ParseMode::Full);
        ASSERT_FALSE(read);
        EXPECT_NE(read.error().find("'" + path + "' " + reasons.at(name)), std::string::npos) << read.error();
    }

    // The folder as the DICOM tab loads it: the valid slice and the palette image, every other file named with why.
    Dicom::DicomLoader loader(s_folder->path().toStdString());
    auto const loaded = loader.loadImages();
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->size(), 2u);
    for (QJsonValue const entry : cases)
    {
        std::string const name = entry.toObject()["name"].toString().toStdString();
        EXPECT_TRUE(namesFile(loader.reasons(), entry.toObject()["path"].toString().toStdString(), reasons.at(name))) << name;
    }
}

TEST_F(InconsistentDicom, APaletteImageWithSixteenBitTablesHasTheColoursPydicomGivesIt)
{
    auto const loaded = Dicom::DicomLoader(s_fixture["palette"].toString().toStdString()).loadImages();
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_EQ(loaded->size(), 1u);
    MemImage const& image = *loaded->front()->mem(0);
    EXPECT_EQ(image.type(), PixelType::UShort);
    ASSERT_EQ(image.channels(), 3);
    QJsonArray const expected = s_fixture["rgb"].toArray();
    ASSERT_EQ(std::size_t(expected.size()), std::size_t(image.width()) * std::size_t(image.height()) * 3);
    for (int index = 0; index < expected.size(); ++index)
        ASSERT_EQ(image.valueAsDouble(std::size_t(index)), expected[index].toDouble()) << "sample " << index;
}

/// Every element of a small slice with another VR (an unknown one, UN, SQ, one of the other length form) or another
/// length: each copy is read or refused, named, and none takes more memory than its image could.
TEST(InconsistentDicomSweep, EveryElementWithAnotherVrOrLengthIsReadOrRefusedNamedWithinMemory)
{
    Testing::registerDicom();
    QTemporaryDir folder;
    QJsonObject const sweep = Testing::runDicomFixture("sweep", folder.path());
    QJsonArray const paths = sweep["paths"].toArray();
    ASSERT_GT(paths.size(), 200);
    bool const peakMeasured = TestSupport::resetResidentPeak();
    std::size_t const before = TestSupport::statusBytes("VmHWM");
    int refused = 0;
    for (QJsonValue const entry : paths)
    {
        std::string const path = entry.toString().toStdString();
        SCOPED_TRACE(path);
        auto const read = Testing::readThroughReader(path, Dicom::ParseMode::Full);
        if (!read)
        {
            EXPECT_NE(read.error().find("'" + path + "'"), std::string::npos) << read.error();
            ++refused;
        }
        else if ((*read)->isImage())
        {
            EXPECT_EQ((*read)->pixels.size(), (*read)->frameBytes() * std::size_t((*read)->frames));
        }
    }
    EXPECT_GT(refused, 0);
    if (peakMeasured)
    {
        EXPECT_LT(TestSupport::statusBytes("VmHWM") - before, std::size_t(256) << 20);
    }
}

/// A reader that ends on a file (a fault, a time-out, its memory limit) refuses that file with its name and why;
/// the scan goes on with the next file in a new reader.
TEST(InconsistentDicomSweep, AReaderThatEndsOnAFileRefusesItNamedAndTheScanGoesOn)
{
    Testing::registerDicom();
    QTemporaryDir folder;
    QJsonObject const fixture = Testing::runDicomFixture("hostile", folder.path());
    std::string const good = fixture["good"].toString().toStdString();
    struct Case
    {
        char const* fault;
        int wallSeconds;
        char const* reason;
    };
    std::vector<Case> const cases{{"segfault", 2, "the reader ended on a fault (signal 11"},
                                  {"hang", 2, "took longer than 2 s, and the reader was stopped"},
                                  {"allocate", 60, "needed more"}};
    ASSERT_TRUE(GlobalSettings::init("OmbrelixTests", "InconsistentDicom"));
    ASSERT_TRUE(GlobalSettings::storeValue<int>(ImageSizeLimit::settingKey, 256));
    Utils::ScopeGuard const restore([] {
        ::unsetenv("OMBRELIX_READER_FAULT");
        IO::ReaderLimits::setDefaultTimes(60, 120);
        GlobalSettings::storeValue<int>(ImageSizeLimit::settingKey, 0);
    });
    for (Case const& test : cases)
    {
        SCOPED_TRACE(test.fault);
        IO::ReaderLimits::setDefaultTimes(test.wallSeconds / 2, test.wallSeconds);
        // Readers kept idle were started without the fault: held here, the scan starts its own.
        std::vector<std::shared_ptr<IO::ReaderProcess>> const idle{IO::borrowReader(), IO::borrowReader()};
        ::setenv("OMBRELIX_READER_FAULT", test.fault, 1);
        Dicom::DicomLoader lister(good);
        auto const listed = lister.listSeries();
        ::unsetenv("OMBRELIX_READER_FAULT");
        EXPECT_FALSE(listed) << "a single file that cannot be read fails the load";
        if (!listed)
        {
            EXPECT_NE(listed.error().find("'" + good + "' could not be read: "), std::string::npos) << listed.error();
            EXPECT_NE(listed.error().find(test.reason), std::string::npos) << listed.error();
        }
        auto const again = Dicom::DicomLoader(good).listSeries();
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(again->size(), 1u);
    }
}

}    // namespace
}    // namespace Ombrelix
