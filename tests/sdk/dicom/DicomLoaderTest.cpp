/*
 * Tests reading DICOM from disk, from single files and folders up to the registered reading
 * algorithms. A fixture script writes the files and describes them in JSON, and the loaded images
 * are compared with that description. Many tests then damage, convert or edit copies of these
 * files to check what is refused, what is skipped and which message says so. The fixture class
 * shares one folder among its tests, so a test that changes files has to work on a copy.
 */
#include "tests/sdk/dicom/DicomTestSupport.h"

#include "sdk/algorithm/FactoryRegistry.h"
#include "sdk/algorithm/FileLoader.h"
#include "sdk/core/Filesystem.h"
#include "sdk/core/Log.h"
#include "sdk/dicom/DatasetCache.h"
#include "sdk/dicom/DicomIoAlgorithm.h"
#include "sdk/dicom/DicomLoader.h"
#include "sdk/dicom/DicomParser.h"
#include "sdk/dicom/SeriesAssembler.h"
#include "sdk/image/DataSourceComponent.h"
#include "sdk/image/ImageInfoDataComponent.h"
#include "sdk/image/ReadingNotes.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <utility>

namespace Ombrelix {
namespace {

using Testing::expectSeriesAsWritten;
using Testing::findSeries;

/// One folder written by pydicom for the whole test suite: two series, and files that must be skipped.
class DicomFolderTest : public ::testing::Test
{
protected:
    // Runs the fixture script once for all tests of the class.
    static void SetUpTestSuite()
    {
        Testing::registerDicom();
        s_folder = std::make_unique<QTemporaryDir>();
        s_fixture = Testing::runDicomFixture("series", s_folder->path());
    }
    // Destroying the QTemporaryDir removes its folder from disk, here at the end of the suite
    // rather than when static objects are destroyed.
    static void TearDownTestSuite()
    {
        s_folder.reset();
        s_fixture = {};
    }

    // Catches the log of each test in a sink of its own. The level is lowered to Info because some
    // tests look for Info lines; the previous level is kept so that TearDown can restore it for
    // other tests.
    void SetUp() override
    {
        ASSERT_FALSE(s_fixture.isEmpty());
        m_log = std::make_shared<Log::CaptureSink>();
        Log::addSink(m_log);
        m_level = Log::globalLevel();
        Log::setGlobalLevel(Log::Info);
    }
    void TearDown() override
    {
        Log::setGlobalLevel(m_level);
        Log::removeSink(m_log);
    }

    static std::string folder() { return s_folder->path().toStdString(); }
    static QJsonObject series(int index) { return s_fixture["series"].toArray()[index].toObject(); }
    static std::string seriesUid(int index) { return series(index)["series"].toString().toStdString(); }

    // Matches part of a message but the exact level: a text logged as a warning is not found when
    // Info is asked for.
    bool logged(Log::Level level, std::string const& text) const
    {
        for (auto const& record : m_log->records())
            if (record.level == level && record.message.find(text) != std::string::npos)
                return true;
        return false;
    }

    static std::unique_ptr<QTemporaryDir> s_folder;
    static QJsonObject s_fixture;
    std::shared_ptr<Log::CaptureSink> m_log;
    Log::Level m_level = Log::Warning;
};

std::unique_ptr<QTemporaryDir> DicomFolderTest::s_folder;
QJsonObject DicomFolderTest::s_fixture;

TEST_F(DicomFolderTest, eachSeriesOfAFolderLoadsAsItsOwnImageSetAsWritten)
{
    Dicom::DicomLoader loader(folder());
    auto sets = loader.loadImages();
    ASSERT_TRUE(sets) << sets.error();
    ASSERT_EQ(sets->size(), 2u);
    EXPECT_TRUE(loader.message().empty());

    for (int index = 0; index < 2; ++index)
    {
        SCOPED_TRACE(series(index)["modality"].toString().toStdString());
        // The sets are looked up by series UID, so the test does not depend on the order in which
        // the loader returns them.
        SharedImageSet const* images = findSeries(*sets, seriesUid(index));
        ASSERT_NE(images, nullptr);
        expectSeriesAsWritten(*images, series(index));
        EXPECT_EQ(images->name(), series(index)["description"].toString().toStdString());
        auto const* info = images->components().get<ImageInfoDataComponent>();
        EXPECT_EQ(info->patientName.value(), "Müller^Jörg");
        EXPECT_EQ(info->patientId.value(), "PID-0042");
        EXPECT_EQ(info->patientBirthDate.value(), "19700131");
        EXPECT_EQ(info->patientSex.value(), ImageInfoDataComponent::Sex::Male);
        EXPECT_EQ(info->studyInstanceUid.value(), s_fixture["study"].toString().toStdString());
        EXPECT_EQ(info->studyDate.value(), "20240229");
    }
    // The codes a project file stores: 2 CT, 3 MRI.
    EXPECT_EQ(int(findSeries(*sets, seriesUid(0))->modality()), 2);
    EXPECT_EQ(int(findSeries(*sets, seriesUid(1))->modality()), 3);
}

TEST(DicomModality, EveryImageModalityHasItsCodeAndThoseWithoutOneAreNA)
{
    struct Case
    {
        char const* dicom;
        int code;
    };
    // The match is case-sensitive: "MR" gives 3, "mr" gives 0. Modalities such as PT and XC hold
    // images yet have no code of their own, so 0 does not mean that an object has no image.
    for (Case const& c : {Case{"CR", 1}, Case{"DX", 1}, Case{"XA", 1}, Case{"MG", 1}, Case{"CT", 2}, Case{"MR", 3}, Case{"US", 4},
                          Case{"NM", 6}, Case{"OPT", 7}, Case{"OCT", 7}, Case{"SEG", 8}, Case{"PT", 0}, Case{"XC", 0}, Case{"SM", 0},
                          Case{"OT", 0}, Case{"mr", 0}})
        EXPECT_EQ(int(Dicom::modalityOf(c.dicom)), c.code) << c.dicom;
    EXPECT_TRUE(Dicom::holdsImages("PT")) << "a PET object without pixels has lost them";
    EXPECT_FALSE(Dicom::holdsImages("SR"));
}

TEST_F(DicomFolderTest, filesThatAreNotReadableDicomAreSkippedWithALogLine)
{
    ASSERT_TRUE(Dicom::DicomLoader(folder()).loadImages());
    EXPECT_TRUE(logged(Log::Info, "notes.txt' is not a DICOM file"));
    // The slash before and the quote after make the whole file name match, so "truncated" cannot
    // be found inside a longer name. These three are logged as warnings, while a plain text file
    // is worth an Info line only.
    for (char const* name : {"garbage.dcm", "truncated", "dangling"})
        EXPECT_TRUE(logged(Log::Warning, std::string("/") + name + "'")) << name;
}

TEST_F(DicomFolderTest, seriesSelectionPicksOneSeries)
{
    std::string const url = Filesystem::Url(Filesystem::Path(folder())).string();
    struct Case
    {
        std::string location;
        std::string configuredSeries;
        int expected;
    };
    // The series can be chosen in the query of a URL, in the query of a plain path, or through the
    // reader's option. Both series are asked for, so a reader that simply took the first one found
    // would fail.
    std::vector<Case> const cases{
        {url + "?series=" + seriesUid(1), "", 1},
        {url + "?series=" + seriesUid(0), "", 0},
        {folder() + "?series=" + seriesUid(1), "", 1},
        {folder(), seriesUid(0), 0},
    };
    for (Case const& entry : cases)
    {
        SCOPED_TRACE(entry.location + " / " + entry.configuredSeries);
        auto algorithm = FactoryRegistry::get().instantiateIoAlgorithm("DICOM.DicomIOAlgorithmFolder", DataList());
        ASSERT_NE(algorithm, nullptr);
        Properties options;
        options.setParam("seriesInstanceUID", entry.configuredSeries);
        algorithm->configure(&options);
        algorithm->setLocation(entry.location);
        algorithm->compute();
        ASSERT_EQ(algorithm->status(), Algorithm::Success);
        auto sets = algorithm->takeOutput().extractAllImages();
        ASSERT_EQ(sets.size(), 1u);
        expectSeriesAsWritten(*sets.front(), series(entry.expected));
        auto const* source = sets.front()->components().get<DataSourceComponent>();
        ASSERT_NE(source, nullptr);
        // The recorded source keeps the location as given, query included, so that it still names
        // the same series when read again. The location is not stored a second time in the
        // configuration.
        EXPECT_EQ(source->sources().front().filename, entry.location);
        EXPECT_EQ(source->sources().front().ioAlgorithm, "DICOM.DicomIOAlgorithmFolder");
        EXPECT_FALSE(source->sources().front().ioAlgorithmConfig.hasParam("location"));
    }
}

TEST_F(DicomFolderTest, aSingleFileLoadsAsItsOwnImage)
{
    // The fifth slice is used because its position differs from the start of the series: an image
    // placed at the series' origin would fail the check below.
    QJsonObject const slice = series(0)["slices"].toArray()[4].toObject();
    auto sets = Dicom::DicomLoader(slice["path"].toString().toStdString()).loadImages();
    ASSERT_TRUE(sets);
    ASSERT_EQ(sets->size(), 1u);
    SharedImage const& image = *sets->front()->get(0);
    EXPECT_EQ(image.descriptor().slices(), 1);
    EXPECT_EQ(Testing::sliceSum(*sets->front(), 0), slice["sum"].toVariant().toLongLong());
    // Column 3 of the matrix is its translation, which for a single slice has to be the slice's
    // own position.
    for (int axis = 0; axis < 3; ++axis)
        EXPECT_NEAR(image.matrix()(axis, 3), slice["position"].toArray()[axis].toDouble(), 1e-4);
}

TEST_F(DicomFolderTest, compressedAndBigEndianSlicesDecodeToTheSameValues)
{
    // DCMTK's converters rewrite the series in other transfer syntaxes; GDCM decodes them.
    struct Case
    {
        QString tool;
        QStringList options;
    };
    // These are lossless: RLE, JPEG-LS, lossless JPEG (+e1) and uncompressed big endian (+tb).
    // That is why the decoded series can be held to the same expected values as the original.
    std::vector<Case> const cases{{"dcmcrle", {}}, {"dcmcjpls", {}}, {"dcmcjpeg", {"+e1"}}, {"dcmconv", {"+tb"}}};
    for (Case const& entry : cases)
    {
        // The converters are optional on a test machine; a missing one leaves out its row.
        if (!TestSupport::hasProgram(entry.tool))
            continue;
        SCOPED_TRACE(entry.tool.toStdString());
        QTemporaryDir converted;
        for (QJsonValue const slice : series(0)["slices"].toArray())
        {
            QString const source = slice.toObject()["path"].toString();
            auto const result = TestSupport::runProcess(entry.tool, entry.options + QStringList{source, converted.filePath(QFileInfo(source).fileName())});
            ASSERT_EQ(result.exitCode, 0) << result.output;
        }
        auto sets = Dicom::DicomLoader(converted.path().toStdString()).loadImages();
        ASSERT_TRUE(sets);
        ASSERT_EQ(sets->size(), 1u);
        expectSeriesAsWritten(*sets->front(), series(0));
    }
}

// An empty result is not an error: loadImages succeeds with no sets, and the reason is in
// message() and in the log. A location that cannot be read at all fails instead.
TEST_F(DicomFolderTest, foldersWithoutDicomImagesGiveAnEmptyResultWithTheirMessage)
{
    QTemporaryDir empty;
    QTemporaryDir textOnly;
    // The temporary stream is destroyed at the end of this statement, so the file is written and
    // closed before the folder is read.
    std::ofstream(textOnly.filePath("readme.txt").toStdString()) << "nothing here";
    for (QTemporaryDir const* candidate : {&empty, &textOnly})
    {
        std::string const path = candidate->path().toStdString();
        Dicom::DicomLoader loader(path);
        auto sets = loader.loadImages();
        ASSERT_TRUE(sets) << sets.error();
        EXPECT_TRUE(sets->empty());
        EXPECT_EQ(loader.message(), "No DICOM images found in '" + path + "'");
        EXPECT_TRUE(logged(Log::Warning, loader.message()));
    }
}

TEST_F(DicomFolderTest, subfoldersAreReadOnlyWhenRecursive)
{
    QTemporaryDir parent;
    std::filesystem::create_directories(parent.filePath("nested/deeper").toStdString());
    // Links are copied as links; following one whose target does not exist would make the copy
    // throw.
    std::filesystem::copy(folder(), parent.filePath("nested/deeper").toStdString(),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
    std::string const url = Filesystem::Url(Filesystem::Path(parent.path().toStdString())).string();
    // Recursion can be asked for in the location's query or through the setter, and without either
    // the images two levels down must not be found.
    EXPECT_TRUE(Dicom::DicomLoader(url).loadImages()->empty());
    EXPECT_EQ(Dicom::DicomLoader(url + "?recursive=1").loadImages()->size(), 2u);
    Dicom::DicomLoader configured(parent.path().toStdString());
    configured.setRecursive(true);
    EXPECT_EQ(configured.loadImages()->size(), 2u);
}

TEST_F(DicomFolderTest, locationsThatCannotBeReadFail)
{
    // A damaged or foreign file named directly is an error, although the same file is merely
    // skipped when it lies in a folder that is read.
    for (std::string const& location :
         {folder() + "/no-such-file", folder() + "/notes.txt", folder() + "/truncated", std::string("ftp://host/series"), std::string()})
    {
        auto sets = Dicom::DicomLoader(location).loadImages();
        EXPECT_FALSE(sets) << location;
    }
    // Through the algorithm the same failure has to show in the status after compute().
    auto algorithm = FactoryRegistry::get().instantiateIoAlgorithm("DICOM.DicomIOAlgorithmBrowser", DataList());
    algorithm->setLocation(folder() + "/no-such-file");
    algorithm->compute();
    EXPECT_NE(algorithm->status(), Algorithm::Success);
}

TEST_F(DicomFolderTest, filesCutAnywhereAreRefusedWithoutStoppingTheProcess)
{
    // GDCM aborts the process on an element cut short, in the file meta information even between two elements.
    std::string const slice = series(0)["slices"].toArray()[0].toObject()["path"].toString().toStdString();
    std::ifstream source(slice, std::ios::binary);
    std::string const whole((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
    QTemporaryDir cuts;
    std::string const cutPath = cuts.filePath("cut.dcm").toStdString();
    // Every cut through the header and the pixel data element's own header, then a few through the pixels.
    std::size_t const pixelData = whole.rfind(std::string("\xe0\x7f\x10\x00", 4));
    ASSERT_NE(pixelData, std::string::npos);
    // Starts at 128, the length of the preamble before the DICM mark. Cuts go byte by byte until
    // 16 bytes past the tag, which covers the 12-byte element header, and then in steps of 509 to
    // keep the test short.
    for (std::size_t length = 128; length < whole.size(); length += length < pixelData + 16 ? 1 : 509)
    {
        SCOPED_TRACE(length);
        std::ofstream(cutPath, std::ios::binary | std::ios::trunc) << whole.substr(0, length);
        for (Dicom::ParseMode mode : {Dicom::ParseMode::Header, Dicom::ParseMode::Full})
        {
            // Success and failure are both allowed here. What counts is that the call returns, and
            // that a full parse which succeeds does not claim an image.
            auto parsed = Testing::readThroughReader(cutPath, mode);
            // A cut between two elements before the pixel data leaves a readable object without an image.
            if (parsed && mode == Dicom::ParseMode::Full)
            {
                EXPECT_FALSE((*parsed)->isImage());
            }
        }
    }
}

/// The offset just after the Series Instance UID element of a file (where a cut leaves a whole, image-less object).
std::uintmax_t endOfSeriesInstanceUid(std::string const& path, std::string const& uid)
{
    std::ifstream stream(path, std::ios::binary);
    std::string const bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    // Searches from the tag (0020,000E) on, since the same UID might also occur earlier in the
    // file. If either is not found, the result is 0.
    std::size_t const value = bytes.find(uid, bytes.find(std::string("\x20\x00\x0e\x00", 4)));
    // DICOM values have even length, so an odd UID is followed by one padding byte: a UID of 25
    // characters ends 26 bytes after its start.
    return value == std::string::npos ? 0 : std::uintmax_t(value + uid.size() + uid.size() % 2);
}

TEST_F(DicomFolderTest, aSeriesThatLacksSlicesIsRefusedWithItsReasonsUnlessAllowedAndThenNeverSpreadOverTheGap)
{
    // Five slices 2.5 mm apart whose middle one is damaged: cut inside the element after its Series Instance UID, or
    // cut cleanly right after that UID, so that it reads as an object without an image.
    struct Case
    {
        char const* name;
        std::function<std::uintmax_t(std::string const&)> cutAt;
        std::string reason;
    };
    std::vector<Case> const cases = {
        {"inside an element", [](std::string const& path) { return endOfSeriesInstanceUid(path, seriesUid(0)) + 5; }, "is cut short"},
        {"after its series", [](std::string const& path) { return endOfSeriesInstanceUid(path, seriesUid(0)); }, "ends before its pixel data"},
    };
    // The slices are listed in stack order, so index 2 of the first five is the middle one and its
    // loss leaves a hole rather than a shorter stack.
    QJsonArray const slices = series(0)["slices"].toArray();
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        QTemporaryDir copy;
        std::vector<std::string> paths;
        for (int index = 0; index < 5; ++index)
        {
            QString const path = slices[index].toObject()["path"].toString();
            paths.push_back(copy.filePath(QFileInfo(path).fileName()).toStdString());
            ASSERT_TRUE(QFile::copy(path, QString::fromStdString(paths.back())));
        }
        std::uintmax_t const cut = c.cutAt(paths[2]);
        ASSERT_GT(cut, 0u);
        std::filesystem::resize_file(paths[2], cut);
        std::string const damage = "'" + paths[2] + "' " + c.reason;

        Dicom::DicomLoader refusing(copy.path().toStdString());
        auto refused = refusing.loadImages();
        // Refusing an incomplete series is reported as an empty result with a message, not as an
        // error. The message has to name both the damaged file and the gap it causes.
        ASSERT_TRUE(refused) << refused.error();
        EXPECT_TRUE(refused->empty());
        EXPECT_NE(refusing.message().find(damage), std::string::npos) << refusing.message();
        EXPECT_NE(refusing.message().find("1 slice is missing between the slices at"), std::string::npos) << refusing.message();

        // Listing still offers the series, with its four readable files, and carries the damage
        // and the gap along so that a caller can show them before loading.
        Dicom::DicomLoader lister(copy.path().toStdString());
        auto listed = lister.listSeries();
        ASSERT_TRUE(listed) << listed.error();
        ASSERT_EQ(listed->size(), 1u);
        EXPECT_EQ(listed->front().files.size(), 4u);
        EXPECT_EQ(listed->front().damagedFiles, std::vector<std::string>{damage});
        EXPECT_EQ(listed->front().gaps.size(), 1u);

        // Allowed, the slices on either side of the gap become two image sets, each at the series' true spacing.
        Dicom::DicomLoader allowing(copy.path().toStdString());
        // Four slices spread evenly over the 10 mm would lie 3.33 mm apart, with the inner two in
        // the wrong place. Splitting at the gap gives two sets of two slices that keep the 2.5 mm.
        allowing.setAllowIncompleteSeries(true);
        auto parts = allowing.loadImages();
        ASSERT_TRUE(parts) << parts.error();
        ASSERT_EQ(parts->size(), 2u);
        for (auto const& part : *parts)
        {
            EXPECT_EQ(part->get(0)->descriptor().slices(), 2);
            EXPECT_NEAR(part->get(0)->descriptor().spacing()[2], 2.5, 1e-3);
        }
    }
}

TEST(DicomUnevenGaps, unevenSlicesAreKeptWithANoteOrResampledToTheSmallestGapEachWhereItTrulyLies)
{
    // Every voxel holds 100 times its slice's distance from the first slice along the stack: a plane of the loaded
    // volume lies where it truly does when its value, read as such a distance, is where the volume places it.
    Testing::registerDicom();
    QTemporaryDir folder;
    QJsonObject const stacks = Testing::runDicomFixture("uneven", folder.path());
    ASSERT_FALSE(stacks.isEmpty());
    struct Case
    {
        char const* stack;
        bool uneven;
    };
    // All three stacks have 8 slices. The even one spans 14 mm in 7 gaps of 2 mm; the other two
    // span 15.6 mm with gaps from 2.0 to 3.1 mm.
    for (Case const c : {Case{"even", false}, Case{"uneven", true}, Case{"tilted", true}})
    {
        SCOPED_TRACE(c.stack);
        QJsonObject const stack = stacks[c.stack].toObject();
        std::string const location = stack["folder"].toString().toStdString();
        QJsonArray const first = stack["positions"].toArray()[0].toArray();
        Eigen::Vector3d const origin(first[0].toDouble(), first[1].toDouble(), first[2].toDouble());

        Dicom::DicomLoader lister(location);
        auto listed = lister.listSeries();
        ASSERT_TRUE(listed && listed->size() == 1u);
        EXPECT_EQ(listed->front().unevenStack.has_value(), c.uneven);
        EXPECT_FALSE(listed->front().isIncomplete()) << "uneven gaps are not missing slices";
        if (c.uneven)
        {
            EXPECT_NEAR(listed->front().unevenStack->smallestGap, 2.0, 1e-6);
            EXPECT_NEAR(listed->front().unevenStack->largestGap, 3.1, 1e-6);
            // 15.6 / 2.0 = 7.8 steps, rounded up to 8 so that the new gap of 1.95 mm does not
            // exceed the smallest one and the last plane still falls on the last slice.
            EXPECT_NEAR(listed->front().unevenStack->resampledGap, 15.6 / 8, 1e-6) << "eight whole steps over the 15.6 mm of the stack";
        }

        for (Dicom::UnevenGaps const gaps : {Dicom::UnevenGaps::Keep, Dicom::UnevenGaps::ResampleToSmallestGap})
        {
            bool const resampled = gaps == Dicom::UnevenGaps::ResampleToSmallestGap;
            SCOPED_TRACE(resampled ? "resampled" : "kept");
            Dicom::DicomLoader loader(location);
            loader.setUnevenGaps(gaps);
            auto loaded = loader.loadImages();
            ASSERT_TRUE(loaded && loaded->size() == 1u);
            SharedImageSet const& image = *loaded->front();
            std::string note;
            image.properties().param(readingNotesProperty, note);
            EXPECT_EQ(note.find("the slices are not evenly spaced") != std::string::npos, c.uneven) << note;
            EXPECT_EQ(note.find("resampled to 1.950 mm apart") != std::string::npos, c.uneven && resampled) << note;

            // Resampled, no spacing exceeds the smallest gap and both end slices are kept: the planes run from where
            // the first slice lies to where the last one does.
            ImageDescriptor const& descriptor = image.get(0)->descriptor();
            // Eight steps need nine planes. An even stack keeps its 8 slices even when resampling
            // is asked for.
            int const planes = c.uneven && resampled ? 9 : 8;
            ASSERT_EQ(descriptor.slices(), planes);
            EXPECT_TRUE(!resampled || descriptor.spacing().z() <= 2.0 + 1e-9) << descriptor.spacing().z();
            Eigen::Matrix4d const& matrix = image.get(0)->matrix();
            Eigen::Vector3d const along = matrix.block<3, 1>(0, 2);
            EXPECT_TRUE((matrix.block<3, 1>(0, 3).isApprox(origin, 1e-9)));
            EXPECT_NEAR(along.z(), 1.0, 1e-9) << "the slices advance along z, tilted or not";
            // Reads one voxel, number 17 of the 30 in a slice, and turns it back into millimetres:
            // a value of 1560 means the plane holds what lies 15.6 mm along the stack.
            auto truly = [&](int slice) { return image.get(0)->mem()->valueAsDouble(std::size_t(slice) * 30 + 17) / 100.0; };
            double worst = 0.0;
            // Takes the largest distance between where the volume places a plane and where its
            // content really lies.
            for (int slice = 0; slice < planes; ++slice)
                worst = std::max(worst, std::abs(slice * descriptor.spacing().z() - truly(slice)));
            // Kept as it is, an uneven stack gets the mean gap, 15.6 / 7 = 2.23 mm, so its ends
            // fit but slices between them do not. The lower bound proves that the fixture is
            // uneven enough for the resampled case to mean something.
            if (!c.uneven || resampled)
                EXPECT_LT(worst, 0.01);
            else
                EXPECT_GT(worst, 0.4) << "kept as they are, some slices lie off their place, as the note says";
            double const lastSlice = c.uneven ? 15.6 : 14.0;
            EXPECT_NEAR(truly(0), 0.0, 1e-9) << "the first plane holds the first slice";
            EXPECT_NEAR(truly(planes - 1), lastSlice, 1e-9) << "the last plane holds the last slice";
            EXPECT_NEAR((planes - 1) * descriptor.spacing().z(), lastSlice, 1e-9) << "the last plane lies where the last slice does";
        }
    }

    // The choice is part of the reader's configuration, so that the dataset loads the same way again.
    std::unique_ptr<IoAlgorithm> reader = FactoryRegistry::get().instantiateIoAlgorithm("DICOM.DicomIOAlgorithmFolder", DataList());
    ASSERT_NE(reader, nullptr);
    Properties choice;
    // Setting the option by name, as a stored configuration would, has to act like setUnevenGaps
    // above.
    choice.setParam("resampleUnevenGaps", true);
    reader->configure(&choice);
    reader->setLocation(stacks["uneven"].toObject()["folder"].toString().toStdString());
    reader->compute();
    auto images = reader->takeOutput().extractAllImages();
    ASSERT_EQ(images.size(), 1u);
    EXPECT_NEAR(images[0]->get(0)->descriptor().spacing().z(), 1.95, 1e-9);
    auto const* source = images[0]->components().get<DataSourceComponent>();
    ASSERT_TRUE(source && !source->sources().empty());
    // Starts as false, so the check below passes only if the recorded configuration really holds
    // true.
    bool recorded = false;
    EXPECT_TRUE(source->sources().front().ioAlgorithmConfig.param("resampleUnevenGaps", recorded));
    EXPECT_TRUE(recorded);
}

TEST_F(DicomFolderTest, aSeriesOfDamagedFilesAloneIsNotOfferedAndItsFilesAreNamed)
{
    QTemporaryDir copy;
    std::vector<std::string> paths;
    for (int index = 0; index < 2; ++index)
    {
        QString const path = series(0)["slices"].toArray()[index].toObject()["path"].toString();
        paths.push_back(copy.filePath(QFileInfo(path).fileName()).toStdString());
        ASSERT_TRUE(QFile::copy(path, QString::fromStdString(paths.back())));
        // Both files end cleanly after their series UID. They still name their series, but no file
        // with an image is left to offer under it, so the reasons have to reach the user through
        // unreadableFiles() and message().
        std::filesystem::resize_file(paths.back(), endOfSeriesInstanceUid(paths.back(), seriesUid(0)));
    }
    Dicom::DicomLoader lister(copy.path().toStdString());
    auto listed = lister.listSeries();
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_TRUE(listed->empty());
    ASSERT_EQ(lister.unreadableFiles().size(), 2u);
    for (Dicom::UnreadableFile const& file : lister.unreadableFiles())
        EXPECT_EQ(file.reason, "'" + file.path + "' ends before its pixel data");
    EXPECT_NE(lister.message().find("'" + paths[0] + "' ends before its pixel data"), std::string::npos) << lister.message();
}

TEST_F(DicomFolderTest, aPixelDataLengthBeyondTheFileIsRefusedBeforeAnythingIsAllocated)
{
    // A slice whose pixel data claims almost 4 GiB: as stored (16-bit grey) and as GDCM must decode it (big endian).
    std::string const slice = series(0)["slices"].toArray()[0].toObject()["path"].toString().toStdString();
    QTemporaryDir folder;
    std::vector<std::string> files{folder.filePath("native.dcm").toStdString()};
    std::filesystem::copy_file(slice, files[0]);
    if (TestSupport::hasProgram("dcmconv"))
    {
        files.push_back(folder.filePath("big-endian.dcm").toStdString());
        ASSERT_EQ(TestSupport::runProcess("dcmconv", {"+tb", QString::fromStdString(slice), QString::fromStdString(files[1])}).exitCode, 0);
    }
    for (std::string const& file : files)
    {
        SCOPED_TRACE(file);
        std::fstream stream(file, std::ios::binary | std::ios::in | std::ios::out);
        std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
        bool const bigEndian = file.find("big-endian") != std::string::npos;
        // Big-endian files store each half of the tag with its bytes swapped, so the search
        // pattern differs.
        std::size_t const pixelData = bytes.rfind(bigEndian ? std::string("\x7f\xe0\x00\x10", 4) : std::string("\xe0\x7f\x10\x00", 4));
        ASSERT_NE(pixelData, std::string::npos);
        // The length of an explicit VR element of value representation OW follows its tag, VR and two reserved bytes.
        stream.seekp(std::streamoff(pixelData + 8));
        // Writes 0xfffffff0 in the file's byte order, 4294967280 bytes. The value 0xffffffff would
        // not do, because DICOM reserves it for an undefined length.
        stream.write(bigEndian ? "\xff\xff\xff\xf0" : "\xf0\xff\xff\xff", 4);
        // Closing flushes the new length to disk before the reader opens the file.
        stream.close();
        // Reading the header alone must refuse the file too, so that a listing does not offer what
        // loading then rejects.
        for (Dicom::ParseMode mode : {Dicom::ParseMode::Header, Dicom::ParseMode::Full})
        {
            auto parsed = Testing::readThroughReader(file, mode);
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error(), "'" + file + "' is cut short");
        }
    }
}

TEST_F(DicomFolderTest, theFileVariantAloneClaimsTheExtensionDcm)
{
    // The extension is matched without regard to case. The folder and browser variants claim none
    // and are reached by their ids.
    EXPECT_EQ(IO::FileLoader::findIoAlgorithms(Filesystem::Path("scan.DCM")), std::vector<std::string>{"DICOM.DicomIOAlgorithmFile"});
    EXPECT_TRUE(IO::FileLoader::findIoAlgorithms(Filesystem::Path("scan")).empty());
    for (char const* id : {"DICOM.DicomIOAlgorithmFile", "DICOM.DicomIOAlgorithmFolder", "DICOM.DicomIOAlgorithmBrowser"})
        EXPECT_NE(FactoryRegistry::get().instantiateIoAlgorithm(id, DataList()), nullptr) << id;
}

TEST_F(DicomFolderTest, theCacheServesUnchangedFilesAndRereadsChangedOnes)
{
    QTemporaryDir copy;
    std::filesystem::copy(folder(), copy.path().toStdString(), std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
    auto cache = std::make_shared<Dicom::DatasetCache>(64);
    std::string const location = copy.path().toStdString() + "?series=" + seriesUid(0);
    auto first = Dicom::DicomLoader(location, nullptr, cache).loadImages();
    ASSERT_TRUE(first);
    // The headers of every readable object of the folder: twelve slices and the multi-frame file.
    EXPECT_EQ(cache->entryCount(), 13u);

    // A slice whose series description changes but keeps its size and time: the cache cannot tell and serves the
    // header it holds, which keeps the slice in its series. A new time makes it read again.
    std::string const slicePath =
        copy.path().toStdString() + "/" + QFileInfo(series(0)["slices"].toArray()[0].toObject()["path"].toString()).fileName().toStdString();
    // The block below closes the stream before the time is put back; a later flush would set a new
    // time and spoil the first half of the test.
    auto const time = std::filesystem::last_write_time(slicePath);
    {
        std::fstream file(slicePath, std::ios::in | std::ios::out | std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::string const uid = seriesUid(0);
        std::size_t const position = content.find(uid);
        ASSERT_NE(position, std::string::npos);
        file.seekp(std::streamoff(position + uid.size() - 1));
        // Replaces the last character of the first occurrence of the series UID with another
        // digit. The size stays the same, but the file now names a different series.
        file.put(uid.back() == '1' ? '2' : '1');
    }
    std::filesystem::last_write_time(slicePath, time);
    auto second = Dicom::DicomLoader(location, nullptr, cache).loadImages();
    ASSERT_EQ(second->size(), 1u);
    // All 12 slices are still there, which shows that the header came from the cache and not from
    // the changed file.
    EXPECT_EQ(second->front()->get(0)->descriptor().slices(), 12);

    // Five seconds are more than the coarsest file time steps in common use, so the change is seen
    // on any of them.
    std::filesystem::last_write_time(slicePath, time + std::chrono::seconds(5));
    auto third = Dicom::DicomLoader(location, nullptr, cache).loadImages();
    ASSERT_EQ(third->size(), 1u);
    // Once read again, the slice no longer belongs to the requested series. It is the first of the
    // stack, so the other 11 remain without a gap and are not refused as incomplete.
    EXPECT_EQ(third->front()->get(0)->descriptor().slices(), 11);
}

}    // namespace
}    // namespace Ombrelix
