/*
 * Tests loading images by path, by path plus sub-id, and from a buffer in memory. Loading all sets
 * of a path gives each result a sub-id: empty for a single image, "INDEX=n" for one of several in
 * a file, "DICOM_SERIES_UID=..." for a series in a folder. The single load takes such a sub-id to
 * fetch that set again. In most tests FakeDicom stands in for the DICOM readers: it records the
 * locations it is asked for and answers with the function a test installs. This state is static,
 * so the fixture resets it around each test. Two tests let Python scripts write DICOM files
 * instead.
 */
#include "files/PathLoading.h"

#include "sdk/core/ByteBuffer.h"
#include "sdk/core/Log.h"
#include "sdk/image/ImageInfoDataComponent.h"
#include "sdk/image/LabelBgDataComponent.h"
#include "sdk/image/NiftiIODataComponent.h"
#include "sdk/image/ReadingNotes.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/OmbrelixFile.h"
#include "files/InputFormats.h"
#include "tests/support/IoTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDir>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

using namespace Ombrelix;
using IoTest::FakeDicom;

namespace {

/// A 4 x 3 image whose voxels all hold `value`.
std::unique_ptr<SharedImageSet> flatImage(std::int16_t value)
{
    // The vector has to hold as many values as the frame has voxels: 4 x 3 x 1 = 12.
    return IoTest::set(IoTest::frame<std::int16_t>({4, 3, 1}, std::vector<std::int16_t>(12, value)));
}

std::int16_t firstVoxel(SharedImageSet const& images)
{
    return images.mem(0)->typed<std::int16_t>()->getValue(0, 0);
}

std::vector<std::string> warnings(Log::CaptureSink const& capture)
{
    std::vector<std::string> messages;
    for (Log::Record const& record : capture.records())
        if (record.level == Log::Warning)
            messages.push_back(record.message);
    return messages;
}

class PathLoadingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        IoTest::registerReaders();
        FakeDicom::reset();
        // The sink is added after the readers are registered, so messages from the registration do
        // not end up among the warnings a test compares.
        Log::addSink(m_capture);
    }
    void TearDown() override
    {
        Log::removeSink(m_capture);
        FakeDicom::reset();
    }

    QString path(QString const& name) const { return m_dir.path() + "/" + name; }

    /// An OmbrelixFile holding three images with the values 1, 2 and 3.
    QString threeImages()
    {
        // The writer gets plain pointers, so these three owners have to live until the file is
        // written.
        auto a = flatImage(1), b = flatImage(2), c = flatImage(3);
        QString const file = path("three.oxf");
        EXPECT_TRUE(IoTest::writeOxf({a.get(), b.get(), c.get()}, file));
        return file;
    }

    /// Makes the DICOM stand-ins answer with one image per given series UID (none: without image information).
    static void dicomSeries(std::vector<std::string> uids)
    {
        // The ids are captured by copy because the function is stored in a static member and
        // called long after dicomSeries has returned. It ignores the location it is asked for, so
        // the tests check the recorded locations separately.
        FakeDicom::produce = [uids](std::string const&) {
            OwningDataList list;
            for (std::string const& uid : uids)
            {
                auto image = flatImage(7);
                if (!uid.empty())
                    image->components().getOrCreate<ImageInfoDataComponent>().seriesInstanceUid = uid;
                // Put on each image so that the tests can see the loader take it off again.
                image->components().getOrCreate<LabelBgDataComponent>();
                list.add(std::move(image));
            }
            return list;
        };
    }

    QTemporaryDir m_dir;
    std::shared_ptr<Log::CaptureSink> m_capture = std::make_shared<Log::CaptureSink>();
};

}    // namespace

TEST_F(PathLoadingTest, SingleImageFileHasAnEmptySubId)
{
    auto image = flatImage(5);
    image->components().getOrCreate<LabelBgDataComponent>();
    ASSERT_TRUE(IoTest::writeImage(*image, path("single.nii.gz")));

    std::vector<IO::LoadResult> results = IO::loadSharedImageSetsFromPath(path("single.nii.gz"), nullptr, nullptr);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].subId.isEmpty());
    EXPECT_EQ(firstVoxel(*results[0].image), 5);
    // The NIfTI reader's sets record the pixel type read.
    auto const* nifti = results[0].image->components().get<NiftiIODataComponent>();
    ASSERT_NE(nifti, nullptr);
    EXPECT_EQ(nifti->originalDataType.value(), PixelType::Short);

    // The listing gives a single image the empty sub-id, but a numbered one is accepted as well as
    // long as it names the first image.
    for (char const* subId : {"", "INDEX=0"})
    {
        auto loaded = IO::loadSharedImageSetFromPath(path("single.nii.gz"), subId, nullptr, nullptr);
        ASSERT_NE(loaded, nullptr) << subId;
        EXPECT_EQ(firstVoxel(*loaded), 5);
    }
}

TEST_F(PathLoadingTest, FileWithSeveralImagesNumbersThem)
{
    QString const file = threeImages();
    std::vector<IO::LoadResult> results = IO::loadSharedImageSetsFromPath(file, nullptr, nullptr);
    ASSERT_EQ(results.size(), 3u);
    for (int k = 0; k < 3; ++k)
    {
        EXPECT_EQ(results[std::size_t(k)].subId, QString("INDEX=%1").arg(k));
        EXPECT_EQ(firstVoxel(*results[std::size_t(k)].image), k + 1);
    }

    struct Case
    {
        char const* subId;
        std::int16_t value;    // 0: nothing
    };
    // "INDEX=0" gives the image with value 1 and "INDEX=2" the one with value 3; an empty sub-id
    // takes the first. "INDEX=3" lies past the end, and "INDEX=02" fails because the sub-id has to
    // match the listed text exactly and is not read as a number.
    for (Case const c : {Case{"INDEX=0", 1}, Case{"INDEX=2", 3}, Case{"", 1}, Case{"INDEX=3", 0}, Case{"INDEX=02", 0}})
    {
        auto loaded = IO::loadSharedImageSetFromPath(file, c.subId, nullptr, nullptr);
        if (c.value == 0)
            EXPECT_EQ(loaded, nullptr) << c.subId;
        else
        {
            ASSERT_NE(loaded, nullptr) << c.subId;
            EXPECT_EQ(firstVoxel(*loaded), c.value) << c.subId;
        }
    }
    // One warning for each of the two sub-ids that match nothing; the successful loads add none.
    EXPECT_EQ(warnings(*m_capture), (std::vector<std::string>{"subId not found", "subId not found"}));
}

TEST_F(PathLoadingTest, SetsWithoutFramesAreDroppedAfterNumbering)
{
    auto empty = std::make_unique<SharedImageSet>();
    auto image = flatImage(4);
    ASSERT_TRUE(IoTest::writeOxf({empty.get(), image.get()}, path("mixed.oxf")));

    std::vector<IO::LoadResult> results = IO::loadSharedImageSetsFromPath(path("mixed.oxf"), nullptr, nullptr);
    ASSERT_EQ(results.size(), 1u);
    // The file holds two sets, so the one that remains gets a numbered sub-id and not the empty
    // one of a file with a single image.
    EXPECT_EQ(results[0].subId, "INDEX=0");
    EXPECT_EQ(firstVoxel(*results[0].image), 4);
}

TEST_F(PathLoadingTest, UnreadablePathsYieldNothing)
{
    QFile corrupt(path("corrupt.nii.gz"));
    ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
    corrupt.write("this is not a NIfTI file");
    corrupt.close();
    QFile raw(path("volume.raw"));
    ASSERT_TRUE(raw.open(QIODevice::WriteOnly));
    raw.write(QByteArray(64, '\1'));
    raw.close();

    EXPECT_TRUE(IO::loadSharedImageSetsFromPath(path("missing.nii"), nullptr, nullptr).empty());
    EXPECT_TRUE(IO::loadSharedImageSetsFromPath(path("corrupt.nii.gz"), nullptr, nullptr).empty());
    EXPECT_TRUE(IO::loadSharedImageSetsFromPath("", nullptr, nullptr).empty());
    // Where the listing is empty, the single load returns null.
    EXPECT_EQ(IO::loadSharedImageSetFromPath(path("missing.nii"), "", nullptr, nullptr), nullptr);
    // No reader claims "raw": the DICOM file reader is tried and finds nothing.
    EXPECT_TRUE(IO::loadSharedImageSetsFromPath(path("volume.raw"), nullptr, nullptr).empty());
    // The list covers the whole test: the missing file, the corrupt NIfTI file and the empty path
    // never reached the DICOM reader.
    EXPECT_EQ(FakeDicom::locations, std::vector<std::string>{path("volume.raw").toStdString()});
}

TEST_F(PathLoadingTest, UnknownOrMissingSuffixesFallBackToTheDicomFileReader)
{
    dicomSeries({"1.2.3"});
    // A "gz" without "nii" before it is claimed by no reader, so "slice.GZ" takes the same way as
    // a name without any suffix.
    for (char const* name : {"slice", "slice.GZ", "slice.weird"})
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
        file.close();
        std::vector<IO::LoadResult> results = IO::loadSharedImageSetsFromPath(path(name), nullptr, nullptr);
        ASSERT_EQ(results.size(), 1u) << name;
        EXPECT_TRUE(results[0].subId.isEmpty());
        // dicomSeries puts this component on each image, so its absence shows that the loader
        // removed it.
        EXPECT_EQ(results[0].image->components().get<LabelBgDataComponent>(), nullptr);
    }
    EXPECT_EQ(FakeDicom::locations.size(), 3u);
}

TEST_F(PathLoadingTest, FolderYieldsOneResultPerSeries)
{
    dicomSeries({"1.2.840.1", "1.2.840.2", ""});
    std::vector<IO::LoadResult> results = IO::loadSharedImageSetsFromPath(m_dir.path(), nullptr, nullptr);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].subId, "DICOM_SERIES_UID=1.2.840.1");
    EXPECT_EQ(results[1].subId, "DICOM_SERIES_UID=1.2.840.2");
    // The third image carries no series information, so there is nothing to build a sub-id from
    // and it stays empty.
    EXPECT_TRUE(results[2].subId.isEmpty());
    for (IO::LoadResult const& result : results)
        EXPECT_EQ(result.image->components().get<LabelBgDataComponent>(), nullptr);
    // The folder reaches the reader as a fully encoded file URL with a query, not as a plain path.
    QString const folderUrl = QUrl::fromLocalFile(m_dir.path()).toString(QUrl::FullyEncoded);
    EXPECT_EQ(FakeDicom::locations, std::vector<std::string>{(folderUrl + "?recursive=1").toStdString()});
}

TEST_F(PathLoadingTest, SeriesSubIdLoadsThatSeriesThroughTheBrowser)
{
    dicomSeries({"1.2.840.2"});
    auto image = IO::loadSharedImageSetFromPath(m_dir.path(), "DICOM_SERIES_UID=1.2.840.2", nullptr, nullptr);
    ASSERT_NE(image, nullptr);
    QString const folderUrl = QUrl::fromLocalFile(m_dir.path()).toString(QUrl::FullyEncoded);
    // The whole text is compared, so the order of the query parameters counts: first the series,
    // then "recursive".
    EXPECT_EQ(FakeDicom::locations, std::vector<std::string>{(folderUrl + "?series=1.2.840.2&recursive=1").toStdString()});

    // More than one series for a sub-id is tolerated: a set still comes back, with a warning. No
    // series at all gives null and the second warning.
    dicomSeries({"a", "b"});
    EXPECT_NE(IO::loadSharedImageSetFromPath(m_dir.path(), "DICOM_SERIES_UID=a", nullptr, nullptr), nullptr);
    dicomSeries({});
    EXPECT_EQ(IO::loadSharedImageSetFromPath(m_dir.path(), "DICOM_SERIES_UID=a", nullptr, nullptr), nullptr);
    EXPECT_EQ(warnings(*m_capture), (std::vector<std::string>{"Expected one series, found multiple", "Expected series, found none"}));
}

TEST_F(PathLoadingTest, RemoteSourcesGoToTheBrowserAsTheyAre)
{
    dicomSeries({"9"});
    for (char const* source : {"pacs://archive:4242/AE", "https://dicomweb.example/studies/1", "http://host/wado"})
    {
        FakeDicom::locations.clear();
        // The sub-id "INDEX=5" has no effect on a remote source: the one image comes back, and the
        // location is passed on without any addition.
        EXPECT_NE(IO::loadSharedImageSetFromPath(source, "INDEX=5", nullptr, nullptr), nullptr) << source;
        EXPECT_EQ(FakeDicom::locations, std::vector<std::string>{source});
    }
    dicomSeries({});
    EXPECT_EQ(IO::loadSharedImageSetFromPath("pacs://archive/AE", "", nullptr, nullptr), nullptr);
    // The prefixes are case-sensitive: an upper-case scheme is a (missing) local path.
    FakeDicom::locations.clear();
    EXPECT_EQ(IO::loadSharedImageSetFromPath("PACS://archive/AE", "", nullptr, nullptr), nullptr);
    EXPECT_TRUE(FakeDicom::locations.empty());
}

TEST_F(PathLoadingTest, RealDicomFolderYieldsItsSeriesAndFilesWithoutKnownSuffix)
{
    // A CT series of single-slice files, an enhanced MR multi-frame file "multiframe.bin" and damaged files, written
    // with pydicom by the DICOM library's own fixture script.
    QString const folder = m_dir.path() + "/study 100%";
    ASSERT_TRUE(QDir().mkpath(folder));
    auto written = TestSupport::runProcess("/usr/bin/python3", {TestSupport::sourceDir() + "/tests/sdk/dicom/dicom_fixtures.py", "series", folder});
    ASSERT_EQ(written.exitCode, 0) << written.output;
    QByteArray const output = QByteArray::fromStdString(written.output).trimmed();
    // Only the last line of the output is parsed, so anything the script prints before it does no
    // harm. If the parsing fails the array is empty, and the size check below stops the test.
    QJsonArray const series = QJsonDocument::fromJson(output.mid(output.lastIndexOf('\n') + 1)).object()["series"].toArray();
    ASSERT_EQ(series.size(), 2);
    std::map<QString, Eigen::Vector3i> expected;
    for (QJsonValue const& entry : series)
    {
        QJsonObject const s = entry.toObject();
        // The script reports rows and columns, whereas the number of slices is fixed here: 12 for
        // the CT series and 6 for the other one.
        int const slices = s["modality"].toString() == "CT" ? 12 : 6;
        expected["DICOM_SERIES_UID=" + s["series"].toString()] = Eigen::Vector3i(s["columns"].toInt(), s["rows"].toInt(), slices);
    }

    std::vector<IO::LoadResult> results = IO::loadSharedImageSetsFromPath(folder, nullptr, nullptr);
    ASSERT_EQ(results.size(), 2u);
    for (IO::LoadResult const& result : results)
    {
        // Checked first because operator[] on a map would add an entry for an unknown sub-id and
        // compare with that.
        ASSERT_EQ(expected.count(result.subId), 1u) << result.subId.toStdString();
        EXPECT_EQ(result.image->img(0)->dimensions(), expected[result.subId]);
        // The sub-id from the listing is handed back unchanged and has to lead to the same series.
        auto one = IO::loadSharedImageSetFromPath(folder, result.subId, nullptr, nullptr);
        ASSERT_NE(one, nullptr) << result.subId.toStdString();
        EXPECT_EQ(one->img(0)->dimensions(), expected[result.subId]);
    }

    // No reader claims "bin": the DICOM file reader reads it.
    std::vector<IO::LoadResult> multiframe = IO::loadSharedImageSetsFromPath(folder + "/multiframe.bin", nullptr, nullptr);
    ASSERT_EQ(multiframe.size(), 1u);
    EXPECT_TRUE(multiframe[0].subId.isEmpty());
    // The frames of the single file become the slices of one volume.
    EXPECT_EQ(multiframe[0].image->img(0)->dimensions().z(), 6);

    // Counts the files a second time, independently of the C++ code: a name ending in ".dcm" or
    // the letters DICM in bytes 128 to 131, links left out. It looks at the top level only, so the
    // two counts agree as long as the script creates no subfolders.
    auto counted = TestSupport::runPython(
        "import os, sys\n"
        "n = 0\n"
        "for name in os.listdir(sys.argv[1]):\n"
        "    p = os.path.join(sys.argv[1], name)\n"
        "    if os.path.islink(p) or not os.path.isfile(p): continue\n"
        "    n += name.endswith('.dcm') or open(p, 'rb').read(132)[128:] == b'DICM'\n"
        "print(n)\n",
        {folder});
    ASSERT_EQ(counted.exitCode, 0) << counted.output;
    EXPECT_EQ(IO::countDicomFilesInDir(folder), std::stoi(counted.output));
}

TEST_F(PathLoadingTest, SlicesOffAnEvenGridComeWithANoteForTheUser)
{
    struct Case
    {
        char const* positions;
        char const* note;
    };
    // 2 mm apart, then one gap of 3.1 mm and one of 2.5 mm: shown on the mean grid, some slices lie off their place.
    int index = 0;
    // In the second case 8 positions span 15.6 mm, so the mean gap is 15.6 / 7 = 2.229 mm, and the
    // widest gap of 3.1 mm is 0.871 mm above it. In the third case position 4 occurs twice, which
    // leaves 7 of the 8 images.
    for (Case const& c : {Case{"0,2,4,6,8,10,12,14", ""},
                          Case{"0,2,4,7.1,9.1,11.6,13.6,15.6", "the slices are not evenly spaced (gaps up to 0.871 mm off the mean); they are shown 2.229 mm "
                                                               "apart, so some lie off their true place"},
                          // A position written twice: the later image is left out, and said so.
                          Case{"0,2,4,4,6,8,10,12", "1 image shares a position with an earlier image and was left out: '"}})
    {
        QString const folder = m_dir.path() + "/series" + QString::number(index);
        // The index goes up only here, after the folder name has used it, so folder and series id
        // share a number and no round finds the files of another.
        QString const uid = "1.2.826.0.1.3680043.8.498.20" + QString::number(index++);
        auto const written = TestSupport::runProcess("/usr/bin/python3", {TestSupport::sourceDir() + "/tests/io/dicom_series.py", folder, uid,
                                                                          "Gaps", "", "", "8", "CT", c.positions});
        ASSERT_EQ(written.exitCode, 0) << written.output;
        // With an empty sub-id the folder's only series is loaded.
        std::unique_ptr<SharedImageSet> image = IO::loadSharedImageSetFromPath(folder, {}, nullptr, nullptr);
        ASSERT_NE(image, nullptr) << c.positions;
        std::string note;
        image->properties().param(readingNotesProperty, note);
        // Tests whether the expected text is empty. A search for an empty text would succeed in
        // any note, so the evenly spaced case needs an exact comparison.
        if (*c.note)
            EXPECT_NE(note.find(c.note), std::string::npos) << note;
        else
            EXPECT_EQ(note, "");
    }
}

TEST_F(PathLoadingTest, BufferRoundTripKeepsTheImageAndFileMetadata)
{
    auto image = IoTest::set(IoTest::frame<std::uint8_t>({5, 4, 3}, std::vector<std::uint8_t>(60, 9)), Data::Modality::Label);
    image->setName("labels");
    std::unique_ptr<ByteBuffer> buffer = IO::sharedImageSetToBuffer(*image, nullptr);
    ASSERT_NE(buffer, nullptr);

    auto loaded = IO::loadSharedImageSetFromBuffer(*buffer, nullptr);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->name(), "labels");
    EXPECT_EQ(loaded->modality(), Data::Modality::Label);
    EXPECT_EQ(IoTest::values<std::uint8_t>(*loaded->mem(0)), std::vector<std::uint8_t>(60, 9));
    // A buffer written without metadata leaves no "MetaData" group behind, not even an empty one.
    EXPECT_EQ(loaded->properties().subProperties("MetaData"), nullptr);

    // A file with metadata hands it over under "MetaData".
    std::vector<std::byte> bytes;
    // The file object writes into `bytes` when it saves, so the metadata has to be set before that
    // call.
    OmbrelixFile file(bytes);
    file.metadata().setParam("revision", 12);
    ASSERT_TRUE(file.save(image.get()));
    // The view only points into `bytes`, so the vector must stay alive and unchanged during the
    // load.
    auto withMetadata = IO::loadSharedImageSetFromBuffer(ByteBufferView(bytes.data(), bytes.size()), nullptr);
    ASSERT_NE(withMetadata, nullptr);
    Properties const* metadata = withMetadata->properties().subProperties("MetaData");
    ASSERT_NE(metadata, nullptr);
    int revision = 0;
    EXPECT_TRUE(metadata->param("revision", revision));
    EXPECT_EQ(revision, 12);
}

TEST_F(PathLoadingTest, BufferThatIsNoContainerGivesNull)
{
    std::string const garbage = "definitely not an OmbrelixFile";
    EXPECT_EQ(IO::loadSharedImageSetFromBuffer(ByteBufferView(garbage), nullptr), nullptr);
    EXPECT_EQ(IO::loadSharedImageSetFromBuffer(ByteBufferView(), nullptr), nullptr);

    std::vector<std::byte> bytes;
    // This is a valid container that holds no images. It gives null as well, so callers see no
    // difference between it and unreadable data.
    ASSERT_TRUE(OmbrelixFile(bytes).save(DataList()));
    EXPECT_EQ(IO::loadSharedImageSetFromBuffer(ByteBufferView(bytes.data(), bytes.size()), nullptr), nullptr);
}
