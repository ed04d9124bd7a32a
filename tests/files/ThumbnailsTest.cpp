/*
 * Checks the small pictures made from image sets and the decoding of pictures that come from
 * outside. The first group builds synthetic sets whose voxel values reveal which slice, frame,
 * colour or corner was used, passes them to IO::generateThumbnail and compares size, format and
 * single pixels; two results are also saved as PNG and read by PIL. The second group writes valid,
 * cut, oversized or special files and expects IO::decodePicture to return an image or an error
 * that tells the reason. Reader processes do that decoding, so one test makes a reader crash on
 * purpose.
 */
#include "files/Thumbnails.h"

#include "sdk/image/DisplayOptions.h"
#include "sdk/io/ReaderProcess.h"
#include "tests/support/DamagedFiles.h"
#include "tests/support/IoTestSupport.h"
#include "tests/support/ReaderProcesses.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Ombrelix;

namespace {

// Makes a set of one frame for tests in which only dimensions and spacing count; no voxel values
// are chosen here.
std::unique_ptr<SharedImageSet> image(Eigen::Vector3i const& dimensions, Eigen::Vector3d const& spacing = Eigen::Vector3d::Ones())
{
    return IoTest::set(IoTest::frame<std::uint16_t>(dimensions, {}, spacing));
}

/// Reads a PNG with PIL and prints "mode width height value-at-(x, y)".
std::string pngSummary(QString const& path, int x, int y)
{
    // PIL decodes the file independently of Qt, so an error that Qt's PNG writer and reader had in
    // common would still show. The line that print() ends with a newline is returned whole, which
    // is why the expected texts end in one.
    auto result = TestSupport::runPython(
        "import sys\n"
        "from PIL import Image\n"
        "im = Image.open(sys.argv[1])\n"
        "print(im.mode, im.size[0], im.size[1], im.getpixel((int(sys.argv[2]), int(sys.argv[3]))))\n",
        {path, QString::number(x), QString::number(y)});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return result.output;
}

}    // namespace

TEST(ThumbnailsTest, LongerSideTakesTheSizeAndThePhysicalAspectStays)
{
    struct Case
    {
        Eigen::Vector3i dimensions;
        Eigen::Vector3d spacing;
        int size;
        QSize expected;
    };
    // The physical size is dimension times spacing, and its longer side gets the requested pixels.
    // With 256 x 256 voxels and a spacing of 2 along x, the sides are 512 and 256, so a size of
    // 400 gives 400 x 200. The spacing of 3 along z in the volume case must not affect the result.
    Case const cases[] = {
        {{512, 256, 1}, {1, 1, 1}, 400, {400, 200}},
        {{256, 512, 1}, {1, 1, 1}, 400, {200, 400}},
        {{300, 300, 1}, {1, 1, 1}, 400, {400, 400}},
        {{256, 256, 1}, {2, 1, 1}, 400, {400, 200}},
        {{512, 256, 1}, {1, 1, 1}, 200, {200, 100}},
        {{30, 70, 9}, {1, 1, 3}, 200, {85, 200}},    // 200 * 30 / 70 = 85.7, truncated
        {{1000, 1, 1}, {1, 1, 1}, 200, {200, 1}},    // never thinner than a pixel
    };
    for (Case const& c : cases)
    {
        std::unique_ptr<QImage> thumbnail = IO::generateThumbnail(*image(c.dimensions, c.spacing), c.size);
        ASSERT_NE(thumbnail, nullptr);
        EXPECT_EQ(thumbnail->size(), c.expected) << c.dimensions.transpose() << " / " << c.spacing.transpose();
    }
}

TEST(ThumbnailsTest, VolumeShowsItsMiddleSliceThroughItsWindow)
{
    // Each slice holds a single value, 100 times its index, so the grey level tells which slice
    // was taken: of the five slices 0 to 4 the middle one is 2.
    auto volume = IoTest::frame<std::uint16_t>({64, 32, 5});
    for (int z = 0; z < 5; ++z)
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 64; ++x)
                volume->setValue(std::uint16_t(100 * z), x, y, z);
    auto images = IoTest::set(std::move(volume));
    auto& options = images->components().getOrCreate<DisplayOptions2d>();
    // A window of 510 around the level 255 covers 0 to 510. The value 200 therefore becomes 200 /
    // 510 * 255 = 100, while stretching the volume's own range of 0 to 400 would give about 128.
    options.setWindow(510.0);
    options.setLevel(255.0);

    std::unique_ptr<QImage> thumbnail = IO::generateThumbnail(*images, 400);
    ASSERT_NE(thumbnail, nullptr);
    EXPECT_EQ(thumbnail->format(), QImage::Format_Grayscale8);
    EXPECT_EQ(thumbnail->size(), QSize(400, 200));
    for (QPoint p : {QPoint(0, 0), QPoint(399, 199), QPoint(200, 100)})
        EXPECT_EQ(qGray(thumbnail->pixel(p)), 100);    // slice 2 holds 200, halved by the window
}

TEST(ThumbnailsTest, ImageWithoutWindowSpansItsValues)
{
    // The ramp runs from -1000 to 980 and no window is set, so these two values must become black
    // and white. Each voxel covers two thumbnail pixels. Pixel 100 has its centre at voxel
    // position 49.75, where the ramp is -5, and 995 / 1980 * 255 is about 128.
    auto ramp = IoTest::frame<std::int16_t>({100, 10, 1});
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 100; ++x)
            ramp->setValue(std::int16_t(-1000 + 20 * x), x, y);
    std::unique_ptr<QImage> thumbnail = IO::generateThumbnail(*IoTest::set(std::move(ramp)), 200);
    ASSERT_NE(thumbnail, nullptr);
    EXPECT_EQ(thumbnail->size(), QSize(200, 20));
    EXPECT_EQ(qGray(thumbnail->pixel(0, 10)), 0);
    EXPECT_EQ(qGray(thumbnail->pixel(199, 10)), 255);
    EXPECT_NEAR(qGray(thumbnail->pixel(100, 10)), 128, 3);
}

// Infinite voxels (a float image's overflow) show black or white; the finite values alone set the range.
TEST(ThumbnailsTest, InfiniteVoxelsLeaveTheRangeToTheFiniteOnes)
{
    auto ramp = IoTest::frame<float>({100, 10, 1});
    float const infinity = std::numeric_limits<float>::infinity();
    // Columns 0 to 4 and 90 to 99 are infinite, which leaves 5 to 89 as the finite range. If an
    // infinity entered the range, its width would be infinite and the finite values could no
    // longer be told apart. Pixels 2 and 197 lie within the infinite columns; pixel 100 gives
    // (49.75 - 5) / 84 * 255, about 136.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 100; ++x)
            ramp->setValue(x < 5 ? -infinity : x >= 90 ? infinity : float(x), x, y);
    std::unique_ptr<QImage> thumbnail = IO::generateThumbnail(*IoTest::set(std::move(ramp)), 200);
    ASSERT_NE(thumbnail, nullptr);
    EXPECT_EQ(qGray(thumbnail->pixel(2, 10)), 0);
    EXPECT_EQ(qGray(thumbnail->pixel(197, 10)), 255);
    // 49.75 of the finite 5 to 89.
    EXPECT_NEAR(qGray(thumbnail->pixel(100, 10)), 136, 3);
}

TEST(ThumbnailsTest, LabelMapShowsItsMiddleFrameAsGreyLevels)
{
    std::vector<std::unique_ptr<TypedImage<std::uint8_t>>> frames;
    for (std::uint8_t label : {1, 3, 9})
    {
        auto frame = IoTest::frame<std::uint8_t>({20, 10, 1});
        // The left half holds the label and the right half the label plus 200, so the frames
        // differ in both halves: 1 and 201, 3 and 203, 9 and 209. All of them fit into 8 bits.
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 20; ++x)
                frame->setValue(x < 10 ? label : std::uint8_t(label + 200), x, y);
        frames.push_back(std::move(frame));
    }
    auto labels = IoTest::set(std::move(frames), Data::Modality::Label);
    // The focus is put on the first frame, so that finding the values 3 and 203 proves the middle
    // frame is taken regardless of the focus.
    labels->setFocus(0);

    std::unique_ptr<QImage> thumbnail = IO::generateThumbnail(*labels, 200);
    ASSERT_NE(thumbnail, nullptr);
    EXPECT_EQ(thumbnail->format(), QImage::Format_Grayscale8);
    ASSERT_EQ(thumbnail->size(), QSize(200, 100));
    // Labels must appear as their own numbers, neither windowed nor blended. Each voxel becomes 10
    // pixels wide, so the edge lies exactly at 100; interpolation would produce values between 3
    // and 203 there, which are labels the map does not contain.
    for (int x = 0; x < 200; ++x)
        EXPECT_EQ(qGray(thumbnail->pixel(x, 50)), x < 100 ? 3 : 203) << x;

    QTemporaryDir dir;
    QString const png = dir.path() + "/labels.png";
    ASSERT_TRUE(thumbnail->save(png));
    // L is PIL's name for 8-bit grey. Mode and value together show that the saved file holds the
    // label number itself, without a palette or a conversion to colour.
    EXPECT_EQ(pngSummary(png, 10, 10), "L 200 100 3\n");
}

TEST(ThumbnailsTest, ColourImageKeepsItsColours)
{
    auto rgb = IoTest::frame<std::uint8_t>({40, 20, 1}, {}, Eigen::Vector3d::Ones(), 3);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x)
        {
            rgb->setValue(200, x, y, 0, 0);
            rgb->setValue(10, x, y, 0, 1);
            // The last index is the channel. Only blue changes, at column 20, which is pixel 200
            // after the tenfold enlargement. The pixels checked, 10 and 390, lie far from that
            // edge, so smoothing there could not alter them.
            rgb->setValue(x < 20 ? 50 : 250, x, y, 0, 2);
        }
    std::unique_ptr<QImage> thumbnail = IO::generateThumbnail(*IoTest::set(std::move(rgb)), 400);
    ASSERT_NE(thumbnail, nullptr);
    EXPECT_NE(thumbnail->format(), QImage::Format_Grayscale8);
    EXPECT_EQ(thumbnail->pixel(10, 100), qRgb(200, 10, 50));
    EXPECT_EQ(thumbnail->pixel(390, 100), qRgb(200, 10, 250));

    QTemporaryDir dir;
    QString const png = dir.path() + "/colour.png";
    ASSERT_TRUE(thumbnail->save(png));
    EXPECT_EQ(pngSummary(png, 10, 100), "RGB 400 200 (200, 10, 50)\n");
}

TEST(ThumbnailsTest, NothingToShowGivesNull)
{
    // Three separate reasons give null: a set without an image, an image without voxels, and a
    // requested size of zero.
    EXPECT_EQ(IO::generateThumbnail(SharedImageSet(), 400), nullptr);
    EXPECT_EQ(IO::generateThumbnail(*image({0, 0, 1}), 400), nullptr);
    EXPECT_EQ(IO::generateThumbnail(*image({4, 4, 1}), 0), nullptr);
}

TEST(ThumbnailsTest, VolumeShowsThePatientAsTheAxialViewDoesWhateverTheVoxelOrder)
{
    // Voxels stored towards the patient's left and back (LPS, as DICOM stores them) or towards the right and the
    // front (RAS, as many NIfTI files do): the thumbnail shows the front at the top and the patient's right on the
    // left, so a marker in the first voxels lands in opposite corners.
    struct Case
    {
        Eigen::Vector3d axes;
        QPoint marker;
    };
    QPoint const topLeft(5, 5);
    QPoint const bottomRight(195, 95);
    QPoint const topRight(195, 5);
    // The positive x axis of the matrix points to the patient's left and the positive y axis to
    // the back. With -1, -1 the first voxel is thus the one furthest left and back, which belongs
    // at the bottom right. With -1, 1 only x is reversed and the marker moves to the top right, so
    // a mistake in a single axis is noticed as well.
    for (Case const& c : {Case{{1, 1, 1}, topLeft}, Case{{-1, -1, 1}, bottomRight}, Case{{-1, 1, 1}, topRight}})
    {
        auto volume = IoTest::frame<std::uint16_t>({20, 10, 3});
        for (int z = 0; z < 3; ++z)
            for (int y = 0; y < 10; ++y)
                for (int x = 0; x < 20; ++x)
                    volume->setValue(std::uint16_t(x < 5 && y < 3 ? 1000 : 100), x, y, z);
        // The marker of 5 x 3 voxels covers 50 x 30 pixels of the 200 x 100 thumbnail, so the
        // points 5 pixels from the edges fall well inside it.
        auto images = IoTest::set(std::move(volume));
        Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
        matrix.topLeftCorner<3, 3>() = c.axes.asDiagonal();
        images->setMatrix(matrix, 0);

        std::unique_ptr<QImage> thumbnail = IO::generateThumbnail(*images, 200);
        ASSERT_NE(thumbnail, nullptr);
        EXPECT_EQ(thumbnail->size(), QSize(200, 100));
        // There are just two values, 100 and 1000, and no window, so they land at the two ends of
        // the grey scale and 128 separates them. Each corner is checked for being dark as well as
        // bright, so a marker in two places would fail.
        for (QPoint const corner : {topLeft, bottomRight, topRight})
            EXPECT_EQ(qGray(thumbnail->pixel(corner)) > 128, corner == c.marker) << c.axes.transpose() << " at " << corner.x() << ", " << corner.y();
    }
}

// Pictures from outside (thumbnails, images of instructions) come back from a reader process as images of this one,
// from a file or from bytes received; what is no picture, a cut picture and a reader that dies are refused, named.
TEST(ThumbnailsTest, PicturesFromOutsideAreDecodedInAReaderAndRefusalsSayWhy)
{
    QTemporaryDir dir;
    struct Case
    {
        char const* name;
        QImage::Format format;
        char const* saveAs;
        QImage::Format expected;
    };
    Case const cases[] = {
        {"grey.png", QImage::Format_Grayscale8, "PNG", QImage::Format_Grayscale8},
        {"rgb.png", QImage::Format_RGB32, "PNG", QImage::Format_RGB32},
        {"rgba.png", QImage::Format_ARGB32, "PNG", QImage::Format_ARGB32},
        {"grey.jpg", QImage::Format_Grayscale8, "JPG", QImage::Format_Grayscale8},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // QImage pads rows to a multiple of 4 bytes, so the grey picture of width 7 takes 8 bytes
        // a row. Pixels handed over as if the rows were packed would move the dark pixel away from
        // (3, 2).
        QImage picture(7, 5, c.format);
        picture.fill(QColor(200, 200, 200, 255));
        picture.setPixelColor(3, 2, QColor(10, 10, 10, 255));
        QString const path = dir.filePath(c.name);
        ASSERT_TRUE(picture.save(path, c.saveAs, 100));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QByteArray const bytes = file.readAll();
        // Both ways in, the file and its bytes, must give the same result. The tolerance of 3
        // below is there for JPEG, which loses a little even at quality 100.
        for (auto decoded : {IO::decodePicture(path.toStdString()), IO::decodePictureBytes(std::string_view(bytes.data(), std::size_t(bytes.size())))})
        {
            ASSERT_TRUE(decoded) << decoded.error();
            EXPECT_EQ(decoded->size(), QSize(7, 5));
            EXPECT_EQ(decoded->format(), c.expected);
            EXPECT_NEAR(qGray(decoded->pixel(3, 2)), 10, 3);
            EXPECT_NEAR(qGray(decoded->pixel(0, 0)), 200, 3);
        }
    }

    QString const good = dir.filePath("rgb.png");
    QFile::copy(good, dir.filePath("cut.png"));
    // The PNG signature and header chunk take 33 bytes, so 40 bytes still declare a valid size but
    // hold no pixels. The refusal must come from the missing data, unlike that of text.png, which
    // has no PNG header at all.
    QFile::resize(dir.filePath("cut.png"), 40);
    TestSupport::writeBytes(dir.filePath("text.png").toStdString(), "not a picture");
    for (char const* refused : {"cut.png", "text.png"})
    {
        auto const decoded = IO::decodePicture(dir.filePath(refused).toStdString());
        ASSERT_FALSE(decoded) << refused;
        EXPECT_NE(decoded.error().find(dir.filePath(refused).toStdString()), std::string::npos) << decoded.error();
    }
    // Bytes have no path to name, so only the refusal itself is checked.
    EXPECT_FALSE(IO::decodePictureBytes("not a picture"));

    // A process receives its environment when it starts. Idle readers have to be running before
    // the variable is set, or one still being started could inherit the fault and carry it into a
    // later reading.
    ASSERT_TRUE(TestSupport::idleReadersUp());
    ::setenv("OMBRELIX_READER_FAULT", "segfault", 1);
    // This reader is created while the variable is set and is passed in explicitly, unlike in the
    // other calls, so the fault concerns this one reading.
    IO::ReaderProcess reader;
    auto const faulted = IO::decodePicture(good.toStdString(), &reader);
    ::unsetenv("OMBRELIX_READER_FAULT");
    // The variable is already cleared at this point: a failing ASSERT leaves the test at once and
    // would otherwise leave the fault set for the tests that follow.
    ASSERT_FALSE(faulted);
    EXPECT_NE(faulted.error().find("'" + good.toStdString() + "' could not be read: the reader ended on a fault"), std::string::npos) << faulted.error();
}

// A picture is refused by the size its header declares, before a row is decoded: pictures are shown small, and a
// file of a few hundred kilobytes can declare a gigabyte of pixels. Those whose pixels fit the limit are decoded.
TEST(ThumbnailsTest, PicturesLargerThanTheirLimitAreRefusedByTheirHeader)
{
    QTemporaryDir dir;
    // Returns the bytes of the saved file so that its header can be altered below. The null format
    // lets Qt choose PNG or JPEG by the suffix. EXPECT is used because ASSERT cannot stand in a
    // lambda that returns a value.
    auto saved = [&dir](char const* name, QImage const& picture) {
        QString const path = dir.filePath(name);
        EXPECT_TRUE(picture.save(path, nullptr, 90));
        return TestSupport::readBytes(path.toStdString());
    };
    QImage small(7, 5, QImage::Format_Grayscale8);
    small.fill(100);
    std::string const png = saved("small.png", small);
    std::string const jpeg = saved("small.jpg", small.convertToFormat(QImage::Format_RGB32));
    // The largest grey picture allowed, and one row more.
    QImage limit(8192, 8192, QImage::Format_Grayscale8);
    // At one byte per pixel, 8192 x 8192 is 67,108,864 bytes, exactly 64 MB. The limit is
    // inclusive, so this picture must be decoded, while one more row of 8192 bytes, reported as
    // 64.01 MB, must not.
    limit.fill(0);
    saved("limit.png", limit);
    // copy() may reach beyond the picture; the extra row is filled with zeros.
    saved("above.png", limit.copy(0, 0, 8192, 8193));
    // The two altered files stay as small as the 7 x 5 pictures they come from, and only the
    // declared size grows. Without a check of the header, the failure would be one of missing data
    // and the message would differ.
    TestSupport::writeBytes(dir.filePath("bomb.png").toStdString(), TestSupport::pngDeclaring(png, 30000, 30000));
    TestSupport::writeBytes(dir.filePath("bomb.jpg").toStdString(), TestSupport::jpegDeclaring(jpeg, 30000, 30000));

    struct Case
    {
        char const* name;
        char const* reason;
    };
    // The memory named depends on the pixel format: 30000 x 30000 is 900,000,000 pixels, which
    // makes 858.31 MB at one byte each for the grey PNG and 2.51 GB at three bytes each for the
    // colour JPEG.
    for (Case const& c : {Case{"bomb.png", "the picture of 30000 x 30000 pixels needs 858.31 MB of memory, more than the 64 MB allowed for a picture"},
                          Case{"bomb.jpg", "the picture of 30000 x 30000 pixels needs 2.51 GB of memory, more than the 64 MB allowed for a picture"},
                          Case{"above.png", "the picture of 8192 x 8193 pixels needs 64.01 MB of memory, more than the 64 MB allowed for a picture"}})
    {
        SCOPED_TRACE(c.name);
        std::string const path = dir.filePath(c.name).toStdString();
        auto const decoded = IO::decodePicture(path);
        ASSERT_FALSE(decoded);
        // The whole text is compared, so a change in its wording or in the rounding of sizes has
        // to be made here too.
        EXPECT_EQ(decoded.error(), "Cannot read '" + path + "': " + c.reason);
    }
    auto const atTheLimit = IO::decodePicture(dir.filePath("limit.png").toStdString());
    ASSERT_TRUE(atTheLimit) << atTheLimit.error();
    EXPECT_EQ(atTheLimit->size(), QSize(8192, 8192));
}

// A FIFO where a picture should be (anyone may put files into a project) is refused at once: the thread that reads
// thumbnails must not wait for a writer that never comes.
TEST(ThumbnailsTest, AFifoWhereAPictureShouldBeIsRefusedAtOnce)
{
    QTemporaryDir dir;
    std::string const pipe = dir.filePath("thumbnail.png").toStdString();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Opening a FIFO for reading blocks until a writer opens it, so the decoding runs in its own
    // thread and this one can limit the wait.
    auto decoding = std::async(std::launch::async, [&pipe] { return IO::decodePicture(pipe); });
    // The future of std::async waits in its destructor for the thread to end, so FAIL alone would
    // hang when leaving the test. The blocked reading has to be released first, and O_NONBLOCK
    // keeps the releasing open from blocking if nobody is reading.
    if (decoding.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
    {
        // A writer that comes and goes lets the blocked reading end, so that the test reports instead of hanging.
        ::close(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK));
        FAIL() << "decoding waited for a writer of the FIFO";
    }
    auto const decoded = decoding.get();
    ASSERT_FALSE(decoded);
    EXPECT_NE(decoded.error().find("it is not a regular file"), std::string::npos) << decoded.error();
}
