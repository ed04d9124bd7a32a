#include "tests/sdk/dicom/DicomTestSupport.h"

#include "sdk/core/GlobalSettings.h"
#include "sdk/core/ProcessStatus.h"
#include "sdk/core/RegularFile.h"
#include "sdk/core/ScopeGuard.h"
#include "sdk/dicom/DicomLoader.h"
#include "sdk/dicom/SegmentationIo.h"
#include "sdk/image/LabelDataComponent.h"
#include "sdk/image/ImageSizeLimit.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/ReaderProcess.h"

#include "tests/support/DamagedFiles.h"
#include "tests/support/FaultInjection.h"
#include "tests/support/ResidentMemory.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QTemporaryDir>

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <string>

// Objects that contradict what they declare (an element's VR, the samples of a colour model, a fragment's length, the
// size of a compressed frame) once stopped the process or came back as wrong voxels; each is refused with its reason
// and the load goes on with the other files.
namespace Ombrelix {
namespace {

/// What a load of `location` (a file or a folder) said: its error or the reasons of the files it passed over.
std::string refusalsOf(std::string const& location)
{
    Dicom::DicomLoader loader(location);
    auto const loaded = loader.loadImages();
    if (!loaded)
        return loaded.error();
    std::string text;
    for (std::string const& reason : loader.reasons())
        text += reason + "\n";
    return text;
}

/// Runs `body` in a child process: a crash or hang there is a failure of the case, not the end of the tests. The
/// child also fails when it took more than `memory` bytes beyond what it held when it started.
bool passesInChild(std::function<bool()> const& body, std::size_t memory = std::size_t(256) << 20)
{
    auto const outcome = TestSupport::runInChild([&] {
        bool const peakMeasured = TestSupport::resetResidentPeak();
        std::size_t const before = Platform::processStatusBytes("VmHWM");
        bool const passed = body();
        std::size_t const taken = Platform::processStatusBytes("VmHWM") - before;
        if (peakMeasured && taken > memory)
        {
            std::cerr << "took " << (taken >> 20) << " MiB\n";
            return false;
        }
        return passed;
    });
    if (!outcome.exited)
        std::cerr << "ended by signal " << outcome.signal << "\n";
    return outcome.reportedSuccess();
}

/// The refusal each case of a table (a fixture's "name" and "path") must give: its quoted path and its reason.
std::string expectedRefusal(QJsonValue const& entry, std::map<std::string, std::string> const& reasons)
{
    return "'" + entry.toObject()["path"].toString().toStdString() + "' " + reasons.at(entry.toObject()["name"].toString().toStdString());
}

/// Each case loaded alone, then the folder holding them loaded as the DICOM tab loads it, each in a child process:
/// every case refused with its reason, the process alive and within memory, and what the folder loaded accepted by
/// `othersLoaded`.
void expectEachRefusedAndTheOthersLoaded(QJsonArray const& cases, std::map<std::string, std::string> const& reasons, std::string const& folder,
                                         std::function<bool(std::vector<std::unique_ptr<SharedImageSet>> const&)> const& othersLoaded)
{
    ASSERT_EQ(std::size_t(cases.size()), reasons.size());
    for (QJsonValue const entry : cases)
    {
        std::string const expected = expectedRefusal(entry, reasons);
        EXPECT_TRUE(passesInChild([&] {
            std::string const said = refusalsOf(entry.toObject()["path"].toString().toStdString());
            if (said.find(expected) != std::string::npos)
                return true;
            std::cerr << "said: " << said << "\n";
            return false;
        })) << entry.toObject()["name"].toString().toStdString();
    }

    EXPECT_TRUE(passesInChild([&] {
        Dicom::DicomLoader loader(folder);
        auto const loaded = loader.loadImages();
        bool named = loaded && othersLoaded(*loaded);
        for (QJsonValue const entry : cases)
        {
            std::string const expected = expectedRefusal(entry, reasons);
            bool const found = std::any_of(loader.reasons().begin(), loader.reasons().end(),
                                           [&](std::string const& reason) { return reason.find(expected) != std::string::npos; });
            if (!found)
                std::cerr << "not named: " << expected << "\n";
            named = named && found;
        }
        return named;
    }));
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

/// Each file loaded alone and in the folder as the DICOM tab loads it, in a child process: refused with its reason,
/// the process alive and within memory, the valid slice and the palette image of the folder loaded.
TEST_F(InconsistentDicom, EachIsRefusedWithItsReasonWithinMemoryAndTheOtherFilesLoad)
{
    std::map<std::string, std::string> const reasons{
        {"meta-vr", "cannot be read: its element (0002,0012) has no valid value representation"},
        {"value-length", "cannot be read: its element (0008,0018) has no valid value representation"},
        {"length-past-end", "is cut short"},
        {"one-sample-RGB", "cannot be read: its photometric interpretation RGB needs 3 samples per pixel, not 1"},
        {"one-sample-HSV", "cannot be read: its photometric interpretation HSV needs 3 samples per pixel, not 1"},
        {"one-sample-YBR_FULL_422", "cannot be read: its photometric interpretation YBR_FULL_422 needs 3 samples per pixel, not 1"},
        {"fragment-length", "is cut short"},
        {"jpeg-smaller", "cannot be read: its compressed frame 1 holds 16 x 16 pixels of 1 sample (8 bits), not the 32 x 32 pixels of 1 sample (8 bits "
                         "allocated) of its header"},
        {"meta-undefined-length", "cannot be read: its element (0002,0001) has an undefined length, which the file meta information cannot have"},
        {"undefined-length-UT", "cannot be read: its element (0040,A160) has an undefined length, which its value representation UT cannot have"},
        {"undefined-length-OF", "cannot be read: its element (0064,0009) has an undefined length, which its value representation OF cannot have"},
        {"palette-8-bit-entries-in-16-bits", "cannot be read: its palette tables hold 512 bytes, not the 256 of its 256 entries of 8 bits"},
        {"palette-16-bit-entries-in-8-bits", "cannot be read: its palette tables hold 256 bytes, not the 512 of its 256 entries of 16 bits"},
        {"five-samples", "cannot be read: its 5 samples per pixel are none that images have (1, 3 or 4)"},
        {"planar-configuration-2", "cannot be read: its planar configuration 2 is neither 0 (samples side by side) nor 1 (in planes)"},
        {"item-outside-sequence", "cannot be read: its element (FFFE,E000) is an item tag outside any sequence"},
        {"delimiter-outside-sequence", "cannot be read: its element (FFFE,E0DD) is an item tag outside any sequence"},
        {"five-samples-other-pixel-data-tag", "cannot be read: its 5 samples per pixel are none that images have (1, 3 or 4)"},
        {"orientation-of-five", "cannot be read: its image orientation holds 5 numbers, not 6"},
        {"pixel-representation-2", "cannot be read: its pixel representation 2 is neither 0 (unsigned) nor 1 (signed)"},
        {"unknown-photometric", "cannot be read: its photometric interpretation MONOCHROME3 is none that images have"},
        {"24-bits-allocated", "cannot be read: its 24 bits allocated are none that pixels have (1, 8, 12, 16, 32 or 64)"},
        {"shared-plane-without-orientation", "cannot be read: the image orientation of its shared functional groups holds 0 numbers, not 6"},
        {"reserved-bytes", "cannot be read: its element (0002,0001) has reserved bytes that are not zero after its value representation"},
        {"undefined-length-OB", "cannot be read: its element (0042,0011) has an undefined length, which its value representation OB cannot have outside "
                                "the pixel data"},
        {"pixel-data-vr", "cannot be read: its element (7FE0,0010) has no valid value representation"},
        {"no-transfer-syntax", "cannot be read: its file meta information names no transfer syntax (0002,0010)"},
        {"element-past-its-item-in-defined-sequence", "is cut short"},
        {"element-past-its-item-in-undefined-sequence", "is cut short"},
        {"fragments-delimiter-with-length", "cannot be read: its element (7FE0,0010) ends with a delimiter of length 37, not 0"},
        {"element-among-fragments", "cannot be read: its element (7FE0,0010) holds the element (0008,0010) where an item must be"},
        {"rle-0-segments", "cannot be read: its RLE frame 1 does not hold the 2 segments of its image"},
        {"rle-131072-segments", "cannot be read: its RLE frame 1 does not hold the 2 segments of its image"},
        {"rle-4-samples", "cannot be read: its RLE frames of 4 samples per pixel are not supported"},
        {"rle-24-segments", "cannot be read: its RLE frames would need 24 segments, one per byte of every sample, more than the 15 RLE has"},
        {"rle-16-bit-colour", "cannot be read: its RLE frames of 16-bit colour samples are not supported"},
        {"fragments-without-delimiter", "is cut short"},
        {"offset-table-cut", "is cut short"},
        {"0-samples", "cannot be read: its 0 samples per pixel are none that images have (1, 3 or 4)"},
        {"2-samples", "cannot be read: its 2 samples per pixel are none that images have (1, 3 or 4)"},
        {"position-vr-LO", "cannot be read: its element (0020,0032) has the value representation LO, not DS"},
        {"pixel-spacing-vr-CS", "cannot be read: its element (0028,0030) has the value representation CS, not DS"},
        {"palette-without-pixel-data", "cannot be read: it has no pixel data"},
        {"recognition-code-XYZ", "cannot be read: its recognition code (0008,0010) 'XYZ' is neither 'ACR-NEMA 1.0' nor 'ACR-NEMA 2.0'"},
        {"recognition-code-ACRNEMA_LIBIDO", "cannot be read: its recognition code (0008,0010) 'ACRNEMA_LIBIDO' is neither 'ACR-NEMA 1.0' nor 'ACR-NEMA 2.0'"},
        {"recognition-code-padded", "cannot be read: its recognition code (0008,0010) 'ACR-NEMA 2.0' is written with padding around it"},
        {"no-meta-group-0000", "cannot be read: it has no file meta information, and the tag it begins with (00 00 53 10) does not tell its byte order"},
        {"orientation-zero", "cannot be read: its image orientation spans no plane (its row and column directions are zero or parallel)"},
        {"orientation-parallel", "cannot be read: its image orientation spans no plane (its row and column directions are zero or parallel)"},
        {"per-frame-groups-one-short", "cannot be read: its per-frame functional groups hold 3 items, not one for each of its 4 frames"},
    };
    expectEachRefusedAndTheOthersLoaded(s_fixture["cases"].toArray(), reasons, s_folder->path().toStdString(),
                                        [](auto const& loaded) { return loaded.size() == 2; });
}

/// A slice whose pixel spacing no image can have is refused saying so, not as a want of memory.
TEST_F(InconsistentDicom, APixelSpacingNoImageCanHaveIsNamed)
{
    QJsonObject const spacings = s_fixture["spacings"].toObject();
    ASSERT_EQ(spacings.size(), 2);
    for (QString const& spacing : spacings.keys())
    {
        std::string const said = refusalsOf(spacings[spacing].toString().toStdString());
        EXPECT_NE(said.find("cannot be loaded: its images cannot be made: 8 x 8 x 1 voxels of 1 x uint16, spaced " + spacing.toStdString() + " x 1 mm"),
                  std::string::npos)
            << said;
    }
}

struct TakenOverAnswer
{
    char const* name;
    /// What the reader does with the file (the hostile reader's case and what follows it).
    std::string line;
    /// What the refusal says after the file's name.
    char const* said;
};

/// A reader taken over by a file answers a header with a position that is no number or an orientation of zeros, or
/// refuses the file with line breaks and terminal escapes: the file is refused saying so, where its slice was placed
/// nowhere, and the reason is told on one line without them.
TEST_F(InconsistentDicom, AHeaderWithNumbersNoFileHoldsIsRefusedAndAReasonToldPlainlyFromAnyReader)
{
    TakenOverAnswer const answers[] = {
        {"a position that is no number", "dicom-without-position " + s_fixture["good"].toString().toStdString(),
         "cannot be read: the reader's answer holds numbers that are not finite"},
        {"an orientation that spans no plane", "dicom-zero-orientation " + s_fixture["good"].toString().toStdString(),
         "cannot be read: the reader's answer holds an image orientation that spans no plane"},
        {"a reason with control characters", "dicom-refusal-with-controls", "cannot be read: bad  [2JSuccessfully exported everything"},
    };
    QTemporaryDir folder;
    std::string const file = folder.filePath("taken-over.dcm").toStdString();
    for (auto const& answer : answers)
    {
        TestSupport::writeBytes(file, answer.line + "\n");
        EXPECT_TRUE(passesInChild([&] {
            IO::setReaderProgram(TestSupport::builtProgram("hostile_reader").toStdString());
            std::string const said = refusalsOf(file);
            if (said.find("'" + file + "' " + answer.said) != std::string::npos)
                return true;
            std::cerr << "said: " << said << "\n";
            return false;
        })) << answer.name;
    }
}

/// What follows the pixel data holds nothing that is read: bytes there that are no element (four of them a length of
/// gigabytes) leave a compressed slice as it is without them.
TEST_F(InconsistentDicom, BytesAfterThePixelDataAreLeftUnread)
{
    std::string const compressed = s_fixture["compressed"].toString().toStdString();
    std::string const trailing = s_fixture["trailing"].toString().toStdString();
    EXPECT_TRUE(passesInChild([&] {
        auto const expected = Dicom::DicomLoader(compressed).loadImages();
        std::string const refusals = refusalsOf(trailing);
        auto const loaded = Dicom::DicomLoader(trailing).loadImages();
        if (!loaded || loaded->size() != 1)
        {
            std::cerr << "said: " << refusals << "\n";
            return false;
        }
        MemImage const& image = *loaded->front()->mem(0);
        MemImage const& wanted = *expected->front()->mem(0);
        return image.byteSize() == wanted.byteSize() && std::memcmp(image.data(), wanted.data(), image.byteSize()) == 0;
    }));
}

/// Valid compressed slices whose first read (the header's) ends in their pixel data, in the item header of the offset
/// table or of a fragment, or in a fragment's value: each loads whole.
TEST_F(InconsistentDicom, ACompressedSliceLoadsWhereverItsFirstReadEndsInItsPixelData)
{
    for (QJsonValue const entry : s_fixture["firstReadEnds"].toArray())
    {
        std::string const path = entry.toString().toStdString();
        EXPECT_TRUE(passesInChild([&] {
            auto const loaded = Dicom::DicomLoader(path).loadImages();
            if (!loaded || loaded->size() != 1)
            {
                std::cerr << "said: " << refusalsOf(path) << "\n";
                return false;
            }
            return loaded->front()->mem(0)->dimensions() == Eigen::Vector3i(8, 8, 1);
        })) << path;
    }
}

/// Whether `path` loads alone as one image set of one 8 x 8 slice whose real values are `expected` of each index
/// (said on standard error where not); `placed` checks the set's placement as well.
bool loadsAs8x8SliceOf(std::string const& path, std::function<double(std::size_t)> const& expected,
                       std::function<bool(SharedImage const&)> const& placed = [](SharedImage const&) { return true; })
{
    auto const loaded = Dicom::DicomLoader(path).loadImages();
    if (!loaded || loaded->size() != 1)
    {
        std::cerr << "said: " << refusalsOf(path) << "\n";
        return false;
    }
    MemImage const& image = *loaded->front()->mem(0);
    if (image.dimensions() != Eigen::Vector3i(8, 8, 1) || !placed(*loaded->front()->get(0)))
        return false;
    for (std::size_t index = 0; index < 64; ++index)
        if (double const value = image.descriptor().storageToOriginal(image.valueAsDouble(index)); value != expected(index))
        {
            std::cerr << "value " << index << ": " << value << "\n";
            return false;
        }
    return true;
}

/// Stored values become real ones as the standard says (stored x slope + intercept) for a slope of 0 too, every value
/// the intercept then, wherever the object gives it, and for a negative slope.
TEST_F(InconsistentDicom, ARescaleSlopeOfZeroOrBelowMapsTheStoredValuesByItsLine)
{
    for (QJsonValue const entry : s_fixture["rescaled"].toArray())
    {
        std::string const path = entry.toObject()["path"].toString().toStdString();
        double const slope = entry.toObject()["slope"].toDouble();
        double const intercept = entry.toObject()["intercept"].toDouble();
        EXPECT_TRUE(passesInChild([&] { return loadsAs8x8SliceOf(path, [&](std::size_t index) { return double(index) * slope + intercept; }); }))
            << path;
    }
}

/// A dose grid of one frame may leave out its number of frames while its frame increment pointer names the frame
/// offsets; in any transfer syntax it loads with the doses and the place pydicom gives it.
TEST_F(InconsistentDicom, ASingleFrameDoseGridWithoutItsNumberOfFramesLoadsWithPydicomsDosesAndPlace)
{
    for (QJsonValue const entry : s_fixture["doses"].toArray())
    {
        QJsonObject const dose = entry.toObject();
        std::string const path = dose["path"].toString().toStdString();
        QJsonArray const values = dose["values"].toArray();
        auto const placed = [&](SharedImage const& image) {
            bool const where = (image.pixelToWorld(Eigen::Vector3d(0.0, 0.0, 0.0)) - Testing::vectorOf(dose["position"])).norm() < 1e-6 &&
                               (image.pixelToWorld(Eigen::Vector3d(1.0, 1.0, 0.0)) - Testing::vectorOf(dose["diagonal"])).norm() < 1e-6;
            if (!where)
                std::cerr << "placed at " << image.pixelToWorld(Eigen::Vector3d(0.0, 0.0, 0.0)).transpose() << "\n";
            return where;
        };
        EXPECT_TRUE(passesInChild([&] { return loadsAs8x8SliceOf(path, [&](std::size_t index) { return values[int(index)].toDouble(); }, placed); }))
            << path;
    }
}

TEST_F(InconsistentDicom, APaletteImageWithSixteenBitTablesHasTheColoursPydicomGivesIt)
{
    std::string const path = s_fixture["palette"].toString().toStdString();
    QJsonArray const expected = s_fixture["rgb"].toArray();
    EXPECT_TRUE(passesInChild([&] {
        auto const loaded = Dicom::DicomLoader(path).loadImages();
        if (!loaded || loaded->size() != 1)
            return false;
        MemImage const& image = *loaded->front()->mem(0);
        if (image.type() != PixelType::UShort || image.channels() != 3 || std::size_t(expected.size()) != std::size_t(image.width()) * std::size_t(image.height()) * 3)
            return false;
        for (int index = 0; index < expected.size(); ++index)
            if (image.valueAsDouble(std::size_t(index)) != expected[index].toDouble())
            {
                std::cerr << "sample " << index << ": " << image.valueAsDouble(std::size_t(index)) << " for " << expected[index].toDouble() << "\n";
                return false;
            }
        return true;
    }));
}

/// A valid binary segmentation of two 64 x 64 slices, 1 apart, with two segments on both, as we write them (four
/// frames).
void writeSmallSegmentation(std::string const& path)
{
    auto voxels = TypedImage<std::uint8_t>::zeros(ImageDescriptor(PixelType::UByte, Eigen::Vector3i(64, 64, 2)));
    for (int slice = 0; slice < 2; ++slice)
        for (int y = 8; y < 40; ++y)
            for (int x = 4; x < 50; ++x)
                voxels->setValue(y < 24 ? 1 : 2, x, y, slice);
    SharedImageSet labels(std::move(voxels));
    labels.setModality(Data::Modality::Label);
    LabelDataComponent::LabelConfig liver, spleen;
    liver.name = "Liver";
    spleen.name = "Spleen";
    labels.components().getOrCreate<LabelDataComponent>().setLabelConfigs({{1, liver}, {2, spleen}});
    auto const written = Dicom::writeSegmentation({&labels}, nullptr, path);
    ASSERT_TRUE(written) << written.error();
}

/// Whether refusing the segmentation at `path` again and again, with the reader's jobs run in this process, leaves the
/// heap as the first refusal left it: a reader is kept for the next file, and would hold what each refusal lost.
bool refusedLeavingNothing(std::string const& path)
{
    Dicom::addSegmentationReaderJob();
    IO::runJobsInThisProcess(true);
    Dicom::Instance instance;
    instance.location = path;
    auto const refused = [&] { return !Dicom::readSegmentation(instance, *IO::borrowReader()); };
    auto const heapInUse = [] {
        struct mallinfo2 const heap = mallinfo2();
        return std::int64_t(heap.uordblks + heap.hblkhd);
    };
    if (!refused())
        return false;
    std::int64_t const before = heapInUse();
    for (int time = 0; time < 20; ++time)
        if (!refused())
            return false;
    std::int64_t const left = heapInUse() - before;
    if (left > 64 * 1024)
        std::cerr << "20 refusals left " << left << " bytes\n";
    return left <= 64 * 1024;
}

/// Damaged segmentation objects, once read by DCMTK in the loading process (a frame count above the data, with and
/// without the functional groups, a VR of another kind, a length past the end, a frame of a segment the object does
/// not describe, frames so far apart that their volume takes gigabytes, a segmentation type DCMTK does not read, pixel
/// data missing, signed or compressed): each is refused with its reason, in a child process within memory, alone and
/// in a folder where the valid segmentation and slice beside them load, and refused again and again without leaving
/// memory behind.
TEST(InconsistentSegmentation, EachIsRefusedWithItsReasonWithinMemoryAndTheOtherFilesLoad)
{
    Testing::registerDicom();
    ASSERT_TRUE(GlobalSettings::init("OmbrelixTests", "InconsistentSegmentation"));
    ASSERT_TRUE(GlobalSettings::storeValue<int>(ImageSizeLimit::settingKey, 256));
    Utils::ScopeGuard const restore([] { GlobalSettings::storeValue<int>(ImageSizeLimit::settingKey, 0); });
    QTemporaryDir folder;
    std::string const valid = folder.path().toStdString() + "/valid-segmentation.dcm";
    ASSERT_NO_FATAL_FAILURE(writeSmallSegmentation(valid));
    QJsonObject const fixture = Testing::runDicomFixture("hostile-segmentations", folder.path(), {QString::fromStdString(valid)});
    // The valid object as received from a server (its bytes, no file) read by a reader, and read with the reader's jobs
    // run in this process (as the fuzz targets run them).
    Dicom::Instance received;
    received.location = "https://pacs.invalid/objects/valid";
    auto const bytes = Filesystem::readRegularFile(valid);
    ASSERT_TRUE(bytes);
    received.encoded.assign(bytes->begin(), bytes->end());
    Dicom::Instance onDisk;
    onDisk.location = valid;
    auto const readHere = [&] {
        Dicom::addSegmentationReaderJob();
        IO::runJobsInThisProcess(true);
        Utils::ScopeGuard const inReaders([] { IO::runJobsInThisProcess(false); });
        return Dicom::readSegmentation(onDisk, *IO::borrowReader());
    };
    for (auto const& read : {Dicom::readSegmentation(received, *IO::borrowReader()), readHere()})
    {
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ((*read)->mem(0)->dimensions(), Eigen::Vector3i(64, 64, 2));
        EXPECT_EQ((*read)->components().get<LabelDataComponent>()->labelConfigs().size(), 2u);
    }
    std::map<std::string, std::string> const reasons{
        {"frames-above-data", "cannot be read: its per-frame functional groups hold 4 items, not one for each of its 60000 frames"},
        {"frames-above-data-without-groups", "cannot be read: its pixel data holds 2048 bytes, not the 30720000 of its 60000 frames"},
        {"segment-past-list", "is not a readable segmentation: its frame 2 refers to segment 9, which it does not describe"},
        {"frames-far-apart", "is not a readable segmentation: its label map of 64 x 64 x 100000 voxels is too large"},
        {"segment-number-vr", "cannot be read: its element (0062,0004) has no valid value representation"},
        {"pixel-data-length", "is cut short"},
        {"no-segmentation-type", "is not a readable segmentation: it names no segmentation type (0062,0001)"},
        {"labelmap-segmentation-type", "is not a readable segmentation: its segmentation type LABELMAP is neither BINARY nor FRACTIONAL"},
        {"no-pixel-data", "is not a readable segmentation: it is not a valid segmentation (Invalid Pixel Data)"},
        {"signed-pixels", "is not a readable segmentation: it is not a valid segmentation (Invalid Value)"},
        {"rle-pixel-data", "is not a readable segmentation: its pixel data is compressed (RLE Lossless); segmentations are read uncompressed only"},
    };
    // The valid slice and segmentation beside them.
    expectEachRefusedAndTheOthersLoaded(fixture["cases"].toArray(), reasons, folder.path().toStdString(), [](auto const& loaded) {
        return loaded.size() == 2 && std::all_of(loaded.begin(), loaded.end(), [](auto const& set) {
                   return set->modality() != Data::Modality::Label || (set->mem(0)->dimensions() == Eigen::Vector3i(64, 64, 2) &&
                                                                       set->components().template get<LabelDataComponent>()->labelConfigs().size() == 2);
               });
    });
    for (QJsonValue const entry : fixture["cases"].toArray())
        EXPECT_TRUE(passesInChild([&] { return refusedLeavingNothing(entry.toObject()["path"].toString().toStdString()); }))
            << entry.toObject()["name"].toString().toStdString();
}

struct HostileSegmentationAnswer
{
    char const* name;
    char const* reason;
};

/// A reader taken over by a segmentation answers with more labels, segments, combinations or references than any
/// segmentation can hold (the references than its few bytes have room for), or places it nowhere: the object is
/// refused saying so, and nothing is built from the answer.
TEST(InconsistentSegmentation, AnswersHoldingMoreThanASegmentationCanAreRefusedFromAnyReader)
{
    HostileSegmentationAnswer const answers[] = {
        {"segmentation-many-labels", "the reader answered 300 labels, more than the 255 its voxels can tell apart"},
        {"segmentation-many-segments", "the reader answered 70000 segments, more than the 65535 segment numbers can tell apart"},
        {"segmentation-many-combinations", "the reader answered 2 combinations of segments, more than the 1 labels it answered"},
        {"segmentation-many-members", "the reader answered 5 segments in a combination, more than the 1 segments it answered"},
        {"segmentation-many-references", "the reader answered 100000 referenced instances, more than the 3 the object has room for"},
        {"segmentation-zero-axes", "the reader answered a label map with directions whose axes do not span the space"},
    };
    QTemporaryDir folder;
    for (auto const& answer : answers)
    {
        SCOPED_TRACE(answer.name);
        // 32 bytes: room for 4 items, one of them the series.
        std::string const file = folder.filePath(QString(answer.name) + ".dcm").toStdString();
        TestSupport::writeBytes(file, (std::string(answer.name) + "\n").append(31 - std::strlen(answer.name), ' '));
        EXPECT_TRUE(passesInChild([&] {
            IO::setReaderProgram(TestSupport::builtProgram("hostile_reader").toStdString());
            Dicom::Instance instance;
            instance.location = file;
            auto const read = Dicom::readSegmentation(instance, *IO::borrowReader());
            std::string const expected = "'" + file + "' is not a readable segmentation: " + answer.reason;
            if (!read && read.error() == expected)
                return true;
            std::cerr << "said: " << (read ? std::string("nothing, and read it") : read.error()) << "\n";
            return false;
        }));
    }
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
    std::size_t const before = Platform::processStatusBytes("VmHWM");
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
        EXPECT_LT(Platform::processStatusBytes("VmHWM") - before, std::size_t(256) << 20);
    }
}

/// Whether the image sets loaded from a multi-frame object hold what pydicom reads of its frames: every slice the values
/// of one frame of its own, where pydicom places that frame; every place pydicom gives a frame taken by a slice, and
/// every frame loaded where pydicom places none (said on standard error where not).
bool holdsPydicomsFrames(std::vector<std::unique_ptr<SharedImageSet>> const& loaded, QJsonArray const& frames)
{
    std::vector<Testing::LoadedSlice> slices;
    for (auto const& set : loaded)
        for (Testing::LoadedSlice const& slice : Testing::slicesOf(*set))
            slices.push_back(slice);
    bool const placed = frames[0].toObject().contains("position");
    std::vector<bool> taken(std::size_t(frames.size()), false);
    for (Testing::LoadedSlice const& slice : slices)
    {
        bool found = false;
        for (int index = 0; index < frames.size() && !found; ++index)
        {
            QJsonObject const frame = frames[index].toObject();
            found = !taken[std::size_t(index)] && slice.sum == frame["sum"].toDouble() &&
                    (!placed || ((slice.position - Testing::vectorOf(frame["position"])).norm() < 1e-6 &&
                                 (slice.diagonal - Testing::vectorOf(frame["diagonal"])).norm() < 1e-6));
            taken[std::size_t(index)] = taken[std::size_t(index)] || found;
        }
        if (!found)
        {
            std::cerr << "a slice of sum " << slice.sum << " at " << slice.position.transpose() << " is no frame of pydicom's\n";
            return false;
        }
    }
    for (int index = 0; index < frames.size(); ++index)
    {
        QJsonObject const frame = frames[index].toObject();
        bool const planeLoaded = placed && std::any_of(slices.begin(), slices.end(), [&](Testing::LoadedSlice const& slice) {
                                     return (slice.position - Testing::vectorOf(frame["position"])).norm() < 1e-6;
                                 });
        if (!taken[std::size_t(index)] && !planeLoaded)
        {
            std::cerr << "frame " << index + 1 << " is not loaded\n";
            return false;
        }
    }
    return true;
}

/// Multi-frame objects of every frame layout around the spacing GDCM computes from the frames' positions
/// (segmentations, also one whose SOP class only its file meta information gives, enhanced CT and MR; 1 to 5 frames at
/// increasing, repeated, equal and decreasing positions; with and without their number of frames, their functional
/// groups, an orientation, an orientation where the standard places none): GDCM stopped the reader on failed
/// assertions at those without an orientation and those whose frames' plane positions give another. Each consistent
/// object loads, as pydicom reads its frames where it can, and each inconsistent one is refused by name.
TEST(InconsistentDicomSweep, MultiFrameObjectsOfEveryFrameLayoutLoadAsPydicomReadsThemOrAreRefusedByName)
{
    Testing::registerDicom();
    QTemporaryDir folder;
    QJsonArray const objects = Testing::runDicomFixture("frame-layouts", folder.path())["objects"].toArray();
    ASSERT_GT(objects.size(), 300);
    for (QJsonValue const entry : objects)
    {
        QJsonObject const object = entry.toObject();
        std::string const path = object["path"].toString().toStdString();
        SCOPED_TRACE(object["name"].toString().toStdString());
        Dicom::DicomLoader loader(path);
        auto const loaded = loader.loadImages();
        if (!loaded || loaded->empty())
        {
            std::string const said = refusalsOf(path);
            EXPECT_FALSE(object["consistent"].toBool()) << said;
            EXPECT_NE(said.find("'" + path + "'"), std::string::npos) << said;
            EXPECT_EQ(said.find("the reader ended"), std::string::npos) << said;
            continue;
        }
        EXPECT_TRUE(object["consistent"].toBool()) << "loaded";
        if (object.contains("frames"))
        {
            EXPECT_TRUE(holdsPydicomsFrames(*loaded, object["frames"].toArray()));
        }
        else
        {
            ASSERT_EQ(loaded->size(), 1u);
            EXPECT_EQ(loaded->front()->modality(), Data::Modality::Label);
        }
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
        // The read after the fault starts a reader of its own, which a loaded machine may take seconds to start.
        IO::ReaderLimits::setDefaultTimes(60, 120);
        // Readers started ahead meanwhile carry the fault: held too, so that the next scan gets readers without it.
        std::vector<std::shared_ptr<IO::ReaderProcess>> const startedWithTheFault{IO::borrowReader(), IO::borrowReader()};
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
