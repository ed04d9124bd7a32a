#include "sdk/algorithm/FactoryRegistry.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/IoAlgorithmRegistration.h"
#include "sdk/io/RasterFile.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace Ombrelix;

namespace {

constexpr int kGzipWidth = 7, kGzipHeight = 5, kGzipSlices = 4, kGzipFrames = 2;

/// The value nibabel stores at a voxel (x fastest); the files below store it as given, scaled or in another order.
double voxelValue(int x, int y, int z, int t)
{
    return x + 10 * y + 100 * z + 1000 * t - 1500;
}

/// Gzip-compressed NIfTI files as other programs write them: nibabel for the layouts, Python's gzip for the streams.
char const* const writeFixtures = R"(
import gzip, struct, sys, numpy as np, nibabel
folder = sys.argv[1]
x, y, z, t = np.meshgrid(*(np.arange(n) for n in (7, 5, 4, 2)), indexing="ij")
data = (x + 10 * y + 100 * z + 1000 * t - 1500).astype(np.int16)
affine = np.diag([0.5, 0.75, 2.0, 1.0])

def save(name, image):
    nibabel.save(image, folder + "/" + name)

save("plain.nii.gz", nibabel.Nifti1Image(data, affine))
save("bytes.nii.gz", nibabel.Nifti1Image((data[..., 0] % 200).astype(np.uint8), affine))
bigendian = nibabel.Nifti1Header(endianness=">")
bigendian.set_data_dtype(">i2")
save("bigendian.nii.gz", nibabel.Nifti1Image(data, affine, header=bigendian))

raw = open(folder + "/plain.nii.gz", "rb").read()
plain = gzip.decompress(raw)
# scl_slope and scl_inter
scaled = plain[:112] + struct.pack("<ff", 2.0, -10.0) + plain[120:]
open(folder + "/scaled.nii.gz", "wb").write(gzip.compress(scaled))
middle = len(plain) // 2
open(folder + "/members.nii.gz", "wb").write(gzip.compress(plain[:middle]) + gzip.compress(plain[middle:]))
open(folder + "/trailing.nii.gz", "wb").write(raw + b"\0\0\0\0")
open(folder + "/longer.nii.gz", "wb").write(gzip.compress(plain + b"more"))
open(folder + "/uncompressed.nii", "wb").write(plain)
open(folder + "/scaled.nii", "wb").write(scaled)
save("bigendian.nii", nibabel.Nifti1Image(data, affine, header=bigendian))
save("other.nii", nibabel.Nifti1Image(np.full((3, 3, 3), 77, np.int16), affine))
print("ok")
)";

class GzipNifti : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        IO::registerIoAlgorithms();
        folder = new QTemporaryDir;
        auto const result = TestSupport::runPython(writeFixtures, {folder->path()});
        ASSERT_EQ(result.exitCode, 0) << result.output;
    }
    static void TearDownTestSuite()
    {
        delete folder;
        folder = nullptr;
    }

    static std::string path(std::string const& name) { return folder->filePath(QString::fromStdString(name)).toStdString(); }

    static std::unique_ptr<SharedImageSet> read(std::string const& location)
    {
        auto reader = FactoryRegistry::get().instantiateIoAlgorithm("IO.NiftiIo", DataList());
        reader->setLocation(location);
        reader->compute();
        auto output = reader->takeOutput();
        return reader->status() == 0 ? output.extractFirstImage() : nullptr;
    }

    static inline QTemporaryDir* folder = nullptr;
};

struct FixtureCase
{
    char const* file;
    bool readDirectly;   ///< whether it is read into one block (`readInBlock`), rather than by the general reader
    int frames;
    double slope;
    double intercept;
};

}    // namespace

TEST_F(GzipNifti, FilesOfOtherWritersReadTheSameWhicheverReaderTakesThem)
{
    FixtureCase const cases[] = {
        {"plain.nii.gz", true, kGzipFrames, 1.0, 0.0},
        {"members.nii.gz", true, kGzipFrames, 1.0, 0.0},    // several gzip members
        {"trailing.nii.gz", true, kGzipFrames, 1.0, 0.0},   // bytes after the stream, which gzip readers ignore
        {"longer.nii.gz", false, kGzipFrames, 1.0, 0.0},    // more data than the header describes
        {"scaled.nii.gz", true, kGzipFrames, 2.0, -10.0},   // stored values kept beside their scaling
        {"bigendian.nii.gz", false, kGzipFrames, 1.0, 0.0},
        // Uncompressed files of the same layouts are read into one block alike.
        {"uncompressed.nii", true, kGzipFrames, 1.0, 0.0},
        {"scaled.nii", true, kGzipFrames, 2.0, -10.0},
        {"bigendian.nii", false, kGzipFrames, 1.0, 0.0},
    };
    for (auto const& fixture : cases)
    {
        SCOPED_TRACE(fixture.file);
        auto reader = IO::RasterFileReader::open(IO::RasterFileFormat::Nifti, path(fixture.file));
        ASSERT_TRUE(reader) << reader.error();
        IO::RasterHeader const& header = (*reader)->header();
        std::optional<IO::VoxelsInBlock> const direct = (*reader)->readInBlock();
        EXPECT_EQ(direct.has_value(), fixture.readDirectly);

        auto const images = read(path(fixture.file));
        ASSERT_TRUE(images);
        ASSERT_EQ(images->size(), fixture.frames);
        ImageDescriptor const& descriptor = images->get(0)->descriptor();
        EXPECT_EQ(descriptor.pixelType(), PixelType::Short);
        int mismatches = 0;
        for (int t = 0; t < fixture.frames; ++t)
        {
            MemImage const& frame = *images->get(t)->mem();
            for (int z = 0; z < kGzipSlices; ++z)
                for (int y = 0; y < kGzipHeight; ++y)
                    for (int x = 0; x < kGzipWidth; ++x)
                    {
                        std::size_t const index = std::size_t(x + kGzipWidth * (y + kGzipHeight * z));
                        mismatches += descriptor.storageToOriginal(frame.valueAsDouble(index)) != voxelValue(x, y, z, t) * fixture.slope + fixture.intercept;
                    }
        }
        EXPECT_EQ(mismatches, 0);
        if (fixture.readDirectly && direct)
        {
            EXPECT_EQ(std::memcmp(direct->block.data() + direct->offset, images->get(0)->mem()->data(), header.frameBytes()), 0);
        }
    }

    auto const bytes = read(path("bytes.nii.gz"));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->get(0)->descriptor().pixelType(), PixelType::UByte);
    EXPECT_EQ(bytes->get(0)->mem()->valueAsDouble(std::size_t(6 + kGzipWidth * (4 + kGzipHeight * 3))), std::fmod(voxelValue(6, 4, 3, 0) + 200 * 10, 200));
}

TEST_F(GzipNifti, CutFilesFailAndDamagedFilesNeverCrash)
{
    QFile source(QString::fromStdString(path("plain.nii.gz")));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    QByteArray const whole = source.readAll();
    auto const damaged = path("damaged.nii.gz");
    auto const store = [&](QByteArray const& content) {
        QFile file(QString::fromStdString(damaged));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    };

    // Every cut fails, also one that loses only the stream's checksum and length: the stream is inflated whole.
    std::vector<int> lengths;
    for (int length = 0; length < whole.size() - 8; length += 7)
        lengths.push_back(length);
    for (int length = whole.size() - 8; length < whole.size(); ++length)
        lengths.push_back(length);
    for (int length : lengths)
    {
        store(whole.left(length));
        EXPECT_FALSE(read(damaged)) << "cut at " << length;
    }
    // A flipped bit gives an error or some image; both readers must survive it.
    for (int offset = 0; offset < whole.size(); offset += 3)
    {
        QByteArray flipped = whole;
        flipped[offset] = char(flipped[offset] ^ (1 << (offset % 8)));
        store(flipped);
        read(damaged);
    }
}

// The NIfTI library reads the voxels of "x.nii.gz" from an "x.nii" beside it where there is one. Files that the general
// reader takes (here: big-endian voxels) are read from exactly the file named, whatever lies beside it: another image, a
// link to one, a FIFO (which held the reader until it was killed).
TEST_F(GzipNifti, VoxelsComeFromTheNamedFileWhateverLiesBesideIt)
{
    struct Sibling
    {
        char const* what;
        std::function<bool(std::string const& sibling)> make;
    };
    std::vector<Sibling> const siblings{
        {"an image of another shape", [](std::string const& sibling) { return QFile::copy(QString::fromStdString(path("other.nii")), QString::fromStdString(sibling)); }},
        {"a link to another image", [](std::string const& sibling) { return ::symlink(path("other.nii").c_str(), sibling.c_str()) == 0; }},
        {"a FIFO", [](std::string const& sibling) { return ::mkfifo(sibling.c_str(), 0600) == 0; }},
    };
    for (Sibling const& sibling : siblings)
    {
        SCOPED_TRACE(sibling.what);
        QTemporaryDir beside;
        std::string const image = beside.filePath("image.nii.gz").toStdString();
        ASSERT_TRUE(QFile::copy(QString::fromStdString(path("bigendian.nii.gz")), QString::fromStdString(image)));
        ASSERT_TRUE(sibling.make(beside.filePath("image.nii").toStdString()));

        auto const images = read(image);
        ASSERT_TRUE(images);
        ASSERT_EQ(images->size(), kGzipFrames);
        MemImage const& last = *images->get(kGzipFrames - 1)->mem();
        EXPECT_EQ(last.descriptor().dimensions(), Eigen::Vector3i(kGzipWidth, kGzipHeight, kGzipSlices));
        int mismatches = 0;
        for (int z = 0; z < kGzipSlices; ++z)
            for (int y = 0; y < kGzipHeight; ++y)
                for (int x = 0; x < kGzipWidth; ++x)
                    mismatches += last.valueAsDouble(std::size_t(x + kGzipWidth * (y + kGzipHeight * z))) != voxelValue(x, y, z, 1);
        EXPECT_EQ(mismatches, 0);
    }
}
