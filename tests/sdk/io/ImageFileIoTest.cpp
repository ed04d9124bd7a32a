#include "sdk/algorithm/FactoryRegistry.h"
#include "sdk/algorithm/FileLoader.h"
#include "sdk/core/ContainedCall.h"
#include "sdk/core/Filesystem.h"
#include "sdk/core/GlobalSettings.h"
#include "sdk/core/ProcessStatus.h"
#include "sdk/core/ScopeGuard.h"
#include "sdk/image/DataSourceComponent.h"
#include "sdk/image/ImageSizeLimit.h"
#include "sdk/image/NiftiIODataComponent.h"
#include "sdk/image/ReadingNotes.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/IoAlgorithmRegistration.h"
#include "sdk/io/ItkIoAlgorithm.h"
#include "sdk/io/RasterFile.h"
#include "tests/support/DamagedFiles.h"
#include "tests/support/ResidentMemory.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Ombrelix;

namespace {

constexpr int kWidth = 5, kHeight = 4, kSlices = 3, kFrames = 3;

int volumeValue(int x, int y, int z, int t)
{
    return x + 10 * y + 100 * z + 1000 * t - 1500;
}

int rgbValue(int x, int y, int channel)
{
    return 20 * x + 10 * y + 50 * channel;
}

Eigen::Matrix4d placement()
{
    Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
    matrix.block<3, 3>(0, 0) = (Eigen::AngleAxisd(0.5, Eigen::Vector3d(1, 2, 3).normalized())).toRotationMatrix();
    matrix.block<3, 1>(0, 3) = Eigen::Vector3d(10.5, -20.25, 30.0);
    return matrix;
}

/// Three int16 volumes of 5 x 4 x 3 voxels sharing spacing and placement.
std::unique_ptr<SharedImageSet> makeVolumes()
{
    auto images = std::make_unique<SharedImageSet>();
    for (int t = 0; t < kFrames; ++t)
    {
        auto volume = std::make_unique<TypedImage<std::int16_t>>(Eigen::Vector3i(kWidth, kHeight, kSlices));
        volume->setSpacing(Eigen::Vector3d(0.5, 0.75, 2.0), true);
        for (int z = 0; z < kSlices; ++z)
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x)
                    volume->setValue(std::int16_t(volumeValue(x, y, z, t)), x, y, z);
        images->add(std::move(volume), placement());
    }
    return images;
}

/// A 6 x 4 RGB image of unsigned bytes.
std::unique_ptr<SharedImageSet> makeRgb()
{
    auto rgb = std::make_unique<TypedImage<std::uint8_t>>(Eigen::Vector3i(6, 4, 1), 3);
    rgb->setSpacing(Eigen::Vector3d(0.25, 0.5, 1.0), true);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            for (int channel = 0; channel < 3; ++channel)
                rgb->setValue(std::uint8_t(rgbValue(x, y, channel)), x, y, 0, channel);
    auto images = std::make_unique<SharedImageSet>();
    images->add(std::move(rgb), placement());
    return images;
}

/// One frame of 64 x 64 x `slices` bytes that do not compress, so that the voxel data outweighs any header.
std::unique_ptr<SharedImageSet> makeNoise(int slices, int channels = 1)
{
    auto noise = std::make_unique<TypedImage<std::uint8_t>>(Eigen::Vector3i(64, 64, slices), channels);
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < noise->elementCount(); ++i)
    {
        state = state * 1664525u + 1013904223u;
        (*noise)[i] = std::uint8_t(state >> 24);
    }
    return std::make_unique<SharedImageSet>(std::move(noise));
}

/// The affine of a frame in the NIfTI / ITK sense: voxel index to world (LPS) position.
Eigen::Matrix4d voxelToWorld(SharedImageSet const& images)
{
    Eigen::Matrix4d scaling = Eigen::Matrix4d::Identity();
    scaling.block<3, 3>(0, 0) = images.get(0)->descriptor().spacing().asDiagonal();
    return images.matrix(0) * scaling;
}

QStringList matrixArguments(Eigen::Matrix4d const& matrix)
{
    QStringList arguments;
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            arguments << QString::number(matrix(row, column), 'g', 17);
    return arguments;
}

struct FormatCase
{
    char const* identifier;
    char const* extension;
    bool holdsVolumes;     ///< several frames of 3D images
    bool holdsPlacement;   ///< spacing, origin and direction
    bool lossless;
};

void PrintTo(FormatCase const& format, std::ostream* out)
{
    *out << format.identifier << " ." << format.extension;
}

std::string caseName(::testing::TestParamInfo<FormatCase> const& info)
{
    std::string name = info.param.extension;
    for (auto& c : name)
        if (c == '.')
            c = '_';
    return name;
}

class CaptureLog
{
public:
    CaptureLog() { Log::addSink(m_capture); }
    ~CaptureLog() { Log::removeSink(m_capture); }

    /// Whether a warning or error with this text fragment was logged in the category "IO".
    bool hasReason(std::string const& fragment) const
    {
        for (auto const& record : m_capture->records())
            if (record.category == "IO" && record.level >= Log::Warning && record.message.find(fragment) != std::string::npos)
                return true;
        return false;
    }

private:
    std::shared_ptr<Log::CaptureSink> m_capture = std::make_shared<Log::CaptureSink>();
};

class ImageFileIo : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { IO::registerIoAlgorithms(); }

    std::string path(std::string const& name) const { return m_folder.filePath(QString::fromStdString(name)).toStdString(); }

    static int write(std::string const& identifier, SharedImageSet const& images, std::string const& location)
    {
        auto writer = FactoryRegistry::get().instantiateIoAlgorithm(identifier, DataList{const_cast<SharedImageSet*>(&images)});
        if (!writer)
            return -1;
        writer->setLocation(location);
        writer->compute();
        return writer->status();
    }

    /// Reads `location` in a child process, so that a reader that crashes, blocks or swells fails the test instead of
    /// ending or hanging it: "read", "refused: " and the reason, or how the child ended.
    static std::string readContained(std::string const& identifier, std::string const& location)
    {
        auto const outcome = Process::runContained(
            [&]() -> std::string {
                auto reader = FactoryRegistry::get().instantiateIoAlgorithm(identifier, DataList());
                reader->setLocation(location);
                reader->compute();
                return reader->status() == 0 ? "read" : "refused: " + reader->message();
            },
            20000, std::uint64_t(1) << 30);
        using Ending = Process::ContainedOutcome::Ending;
        switch (outcome.ending)
        {
        case Ending::Returned: return outcome.text;
        case Ending::TimedOut: return "blocked";
        case Ending::Signaled: return fmt::format("ended by signal {}", outcome.code);
        default: return fmt::format("ended ({}): {}", outcome.code, outcome.text);
        }
    }

    struct Refusal
    {
        std::string file;
        std::string reason;    ///< empty: the file reads
    };

    /// Each file is refused naming itself and the reason, or read where no reason is given.
    void expectRefusals(std::string const& identifier, std::vector<Refusal> const& cases) const
    {
        for (Refusal const& c : cases)
        {
            SCOPED_TRACE(c.file);
            std::string const answer = readContained(identifier, path(c.file));
            if (c.reason.empty())
            {
                EXPECT_EQ(answer, "read");
                continue;
            }
            EXPECT_EQ(answer.rfind("refused: ", 0), 0u) << answer;
            EXPECT_NE(answer.find("Cannot read '" + path(c.file) + "'"), std::string::npos) << answer;
            EXPECT_NE(answer.find(c.reason), std::string::npos) << answer;
        }
    }

    /// The status of the read and its first image set.
    static std::pair<int, std::unique_ptr<SharedImageSet>> read(std::string const& identifier, std::string const& location)
    {
        auto reader = FactoryRegistry::get().instantiateIoAlgorithm(identifier, DataList());
        if (!reader)
            return {-1, nullptr};
        reader->setLocation(location);
        reader->compute();
        auto output = reader->takeOutput();
        return {reader->status(), output.extractFirstImage()};
    }

    QTemporaryDir m_folder;
};

class ImageFileFormats : public ImageFileIo, public ::testing::WithParamInterface<FormatCase>
{
};

void expectPlacement(SharedImageSet const& loaded, SharedImageSet const& original)
{
    for (int frame = 0; frame < loaded.size(); ++frame)
    {
        EXPECT_TRUE(loaded.get(frame)->descriptor().spacing().isApprox(original.get(0)->descriptor().spacing(), 1e-6))
            << loaded.get(frame)->descriptor().spacing().transpose();
        EXPECT_TRUE(loaded.matrix(frame).isApprox(original.matrix(0), 1e-5)) << loaded.matrix(frame);
    }
}

}    // namespace

TEST_P(ImageFileFormats, VolumeFramesSurviveWhereTheFormatHoldsThem)
{
    auto const& format = GetParam();
    auto volumes = makeVolumes();
    auto const file = path(std::string("volumes.") + format.extension);
    CaptureLog log;
    int const status = write(format.identifier, *volumes, file);
    if (!format.holdsVolumes)
    {
        EXPECT_NE(status, 0);
        EXPECT_TRUE(log.hasReason("single 2D image"));
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(file)));
        return;
    }
    ASSERT_EQ(status, 0);

    auto [readStatus, loaded] = read(format.identifier, file);
    ASSERT_EQ(readStatus, 0);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->name(), "volumes");
    ASSERT_EQ(loaded->size(), kFrames);
    for (int t = 0; t < kFrames; ++t)
    {
        auto const* frame = loaded->mem(t)->typed<std::int16_t>();
        ASSERT_TRUE(frame);
        ASSERT_EQ(frame->dimensions(), Eigen::Vector3i(kWidth, kHeight, kSlices));
        ASSERT_EQ(frame->channels(), 1);
        for (int z = 0; z < kSlices; ++z)
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x)
                    ASSERT_EQ(frame->getValue(x, y, z), volumeValue(x, y, z, t)) << x << "," << y << "," << z << "," << t;
    }
    expectPlacement(*loaded, *volumes);
    EXPECT_TRUE(loaded->get(0)->descriptor().isMetric());
}

TEST_P(ImageFileFormats, RgbImageSurvives)
{
    auto const& format = GetParam();
    auto rgb = makeRgb();
    auto const file = path(std::string("colour.") + format.extension);
    ASSERT_EQ(write(format.identifier, *rgb, file), 0);

    auto [status, loaded] = read(format.identifier, file);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->size(), 1);
    auto const* image = loaded->mem()->typed<std::uint8_t>();
    ASSERT_TRUE(image);
    ASSERT_EQ(image->dimensions(), Eigen::Vector3i(6, 4, 1));
    ASSERT_EQ(image->channels(), 3);
    // JPEG is lossy: its values only stay near on average.
    int largestError = 0, errorSum = 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            for (int channel = 0; channel < 3; ++channel)
            {
                int const error = std::abs(int(image->getValue(x, y, 0, channel)) - rgbValue(x, y, channel));
                largestError = std::max(largestError, error);
                errorSum += error;
            }
    if (format.lossless)
        EXPECT_EQ(largestError, 0);
    else
        EXPECT_LE(errorSum / (6 * 4 * 3), 16);
    if (format.holdsPlacement)
        expectPlacement(*loaded, *rgb);
}

TEST_P(ImageFileFormats, BadInputFailsWithAReason)
{
    auto const& format = GetParam();
    CaptureLog log;

    EXPECT_NE(read(format.identifier, path(std::string("missing.") + format.extension)).first, 0);
    EXPECT_TRUE(log.hasReason("does not exist"));

    EXPECT_NE(read(format.identifier, path("volumes.txt")).first, 0);
    EXPECT_NE(write(format.identifier, *makeRgb(), path("colour.txt")), 0);
    EXPECT_TRUE(log.hasReason("ends in none of the extensions"));

    // A file of another format under this format's name.
    QFile other(QString::fromStdString(path(std::string("other.") + format.extension)));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("P5\n2 2\n255\n\x01\x02\x03\x04", 15);
    other.close();
    EXPECT_NE(read(format.identifier, other.fileName().toStdString()).first, 0);

    // Cutting off the last quarter of the largest file that the writer produced: the voxel data, which for
    // detached headers lies in a file of its own.
    QDir truncated(QString::fromStdString(path("truncated")));
    ASSERT_TRUE(truncated.mkpath("."));
    auto const file = truncated.filePath(QString("image.") + format.extension).toStdString();
    ASSERT_EQ(write(format.identifier, *makeNoise(format.holdsVolumes ? 16 : 1), file), 0);
    auto const largest = truncated.entryInfoList(QDir::Files, QDir::Size).first();
    QFile::resize(largest.filePath(), largest.size() * 3 / 4);
    EXPECT_NE(read(format.identifier, file).first, 0);
    EXPECT_TRUE(log.hasReason(truncated.path().toStdString()));
}

INSTANTIATE_TEST_SUITE_P(, ImageFileFormats,
                         ::testing::Values(FormatCase{"IO.NiftiIo", "nii", true, true, true}, FormatCase{"IO.NiftiIo", "nii.gz", true, true, true},
                                           FormatCase{"IO.MetaImageIo", "mha", true, true, true},
                                           FormatCase{"IO.MetaImageIo", "mhd", true, true, true}, FormatCase{"IO.NrrdIo", "nrrd", true, true, true},
                                           FormatCase{"IO.NrrdIo", "nhdr", true, true, true}, FormatCase{"IO.HDF5Io", "h5", true, true, true},
                                           FormatCase{"IO.ImageIo", "png", false, false, true}, FormatCase{"IO.ImageIo", "bmp", false, false, true},
                                           FormatCase{"IO.ImageIo", "tif", false, false, true}, FormatCase{"IO.ImageIo", "jpg", false, false, false}),
                         caseName);

TEST_F(ImageFileIo, NibabelReadsOurNiftiWithTheSameValuesAndAffine)
{
    auto volumes = makeVolumes();
    auto const file = path("volumes.nii.gz");
    ASSERT_EQ(write("IO.NiftiIo", *volumes, file), 0);

    // NIfTI stores RAS coordinates; ours are LPS, so x and y change sign.
    Eigen::Matrix4d ras = Eigen::Vector4d(-1, -1, 1, 1).asDiagonal() * voxelToWorld(*volumes);
    auto const result = TestSupport::runPython(R"(
import sys, numpy as np, nibabel
image = nibabel.load(sys.argv[1])
data = np.asanyarray(image.dataobj)
x, y, z, t = np.meshgrid(*(np.arange(n) for n in (5, 4, 3, 3)), indexing="ij")
assert data.dtype == np.int16, data.dtype
assert np.array_equal(data, x + 10 * y + 100 * z + 1000 * t - 1500), data.shape
expected = np.array([float(v) for v in sys.argv[2:]]).reshape(4, 4)
assert np.allclose(image.affine, expected, atol=1e-4), (image.affine, expected)
print("ok")
)",
                                               QStringList{QString::fromStdString(file)} + matrixArguments(ras));
    EXPECT_EQ(result.exitCode, 0) << result.output;
}

TEST_F(ImageFileIo, NiftiIsPlacedAsNibabelPlacesItAndSaysWhenItsTwoFormsDisagree)
{
    auto const made = TestSupport::runPython("import runpy, sys; sys.argv = sys.argv[1:]; runpy.run_path(sys.argv[0], run_name='__main__')",
                                             {TestSupport::sourceDir() + "/tests/sdk/io/nifti_forms.py", m_folder.path()});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    QJsonObject const cases = QJsonDocument::fromJson(QByteArray::fromStdString(made.output)).object();
    ASSERT_EQ(cases.size(), 8) << made.output;
    for (QString const& name : cases.keys())
    {
        QJsonObject const expected = cases.value(name).toObject();
        CaptureLog log;
        auto [status, images] = read("IO.NiftiIo", path(expected.value("file").toString().toStdString()));
        ASSERT_EQ(status, 0) << name.toStdString();
        Eigen::Matrix4d ras;
        QJsonArray const rows = expected.value("affine").toArray();
        for (int row = 0; row < 4; ++row)
            for (int column = 0; column < 4; ++column)
                ras(row, column) = rows[row].toArray()[column].toDouble();
        Eigen::Matrix4d const lps = Eigen::Vector4d(-1, -1, 1, 1).asDiagonal() * ras;
        EXPECT_TRUE(voxelToWorld(*images).isApprox(lps, 1e-5)) << name.toStdString() << "\n" << voxelToWorld(*images) << "\n" << lps;

        bool const apart = expected.value("apart").toBool();
        std::string notes;
        images->properties().param(readingNotesProperty, notes);
        EXPECT_EQ(notes.find("its sform and qform place the voxels up to") != std::string::npos, apart) << name.toStdString() << ": " << notes;
        EXPECT_EQ(log.hasReason("the sform is used"), apart) << name.toStdString();
    }
}

TEST_F(ImageFileIo, H5pyReadsOurHdf5WithTheSameValuesAndAffine)
{
    auto volumes = makeVolumes();
    auto const file = path("volumes.h5");
    ASSERT_EQ(write("IO.HDF5Io", *volumes, file), 0);

    // ITK's layout: one image under /ITKImage/0 with x fastest, so numpy sees (t, z, y, x); "Directions" holds the
    // direction of axis i in row i.
    auto const result = TestSupport::runPython(R"(
import sys, numpy as np, h5py
with h5py.File(sys.argv[1], "r") as f:
    group = f["ITKImage/0"]
    data = group["VoxelData"][()]
    origin, spacing, directions = group["Origin"][()], group["Spacing"][()], group["Directions"][()]
t, z, y, x = np.meshgrid(*(np.arange(n) for n in (3, 3, 4, 5)), indexing="ij")
assert data.dtype == np.int16, data.dtype
assert np.array_equal(data, x + 10 * y + 100 * z + 1000 * t - 1500), data.shape
affine = np.eye(4)
affine[:3, :3] = directions[:3, :3].T * spacing[:3]
affine[:3, 3] = origin[:3]
expected = np.array([float(v) for v in sys.argv[2:]]).reshape(4, 4)
assert np.allclose(affine, expected, atol=1e-9), (affine, expected)
print("ok")
)",
                                               QStringList{QString::fromStdString(file)} + matrixArguments(voxelToWorld(*volumes)));
    EXPECT_EQ(result.exitCode, 0) << result.output;
}

TEST_F(ImageFileIo, WideTypesFromOtherProgramsAreNarrowedWhenTheyFit)
{
    // nibabel writes float64 and int64 files that we store as float32 and int32; values beyond 32 bits are refused.
    auto const result = TestSupport::runPython(R"(
import sys, numpy as np, nibabel
affine = np.diag([-2.0, -3.0, 4.0, 1.0])
affine[:3, 3] = [5, 6, 7]
data = np.arange(24).reshape(2, 3, 4)
nibabel.save(nibabel.Nifti1Image((data * 0.5).astype(np.float64), affine), sys.argv[1] + "/double.nii")
nibabel.save(nibabel.Nifti1Image((data - 5).astype(np.int64), affine, dtype=np.int64), sys.argv[1] + "/long.nii")
huge = data.astype(np.int64)
huge[1, 2, 3] = 2**40
nibabel.save(nibabel.Nifti1Image(huge, affine, dtype=np.int64), sys.argv[1] + "/huge.nii")
)",
                                               {m_folder.path()});
    ASSERT_EQ(result.exitCode, 0) << result.output;

    auto [doubleStatus, doubles] = read("IO.NiftiIo", path("double.nii"));
    ASSERT_EQ(doubleStatus, 0);
    auto const* floats = doubles->mem()->typed<float>();
    ASSERT_TRUE(floats);
    EXPECT_EQ(floats->getValue(1, 2, 3), 0.5f * float(12 * 1 + 4 * 2 + 3));
    // nibabel's affine diag(-2, -3, 4) with origin (5, 6, 7) in RAS is spacing (2, 3, 4) in LPS with identity
    // direction and origin (-5, -6, 7).
    EXPECT_TRUE(doubles->get()->descriptor().spacing().isApprox(Eigen::Vector3d(2, 3, 4)));
    Eigen::Matrix4d expected = Eigen::Matrix4d::Identity();
    expected.block<3, 1>(0, 3) = Eigen::Vector3d(-5, -6, 7);
    EXPECT_TRUE(doubles->matrix().isApprox(expected)) << doubles->matrix();

    auto [longStatus, longs] = read("IO.NiftiIo", path("long.nii"));
    ASSERT_EQ(longStatus, 0);
    auto const* ints = longs->mem()->typed<std::int32_t>();
    ASSERT_TRUE(ints);
    EXPECT_EQ(ints->getValue(0, 0, 0), -5);
    EXPECT_EQ(ints->getValue(1, 2, 3), 23 - 5);

    CaptureLog log;
    EXPECT_NE(read("IO.NiftiIo", path("huge.nii")).first, 0);
    EXPECT_TRUE(log.hasReason("does not fit into 32 bits"));
}

TEST_F(ImageFileIo, NiftiRecordsItsSourceAndWritesTheSystemAndTypeItIsAskedFor)
{
    // A left-handed int16 volume with scaled values and a right-handed unsigned 8-bit one, both 4 x 3 x 5.
    auto const made = TestSupport::runPython(R"(
import sys, numpy as np, nibabel
left = nibabel.Nifti1Image((np.arange(60).reshape(4, 3, 5) * 7 - 150).astype(np.int16), np.diag([-0.5, 0.75, 2.0, 1.0]), dtype=np.int16)
left.header.set_slope_inter(0.5, -1024.0)
nibabel.save(left, sys.argv[1] + "/left.NII.GZ")
nibabel.save(nibabel.Nifti1Image(np.arange(60, dtype=np.uint8).reshape(4, 3, 5), np.diag([0.5, 0.75, 2.0, 1.0])), sys.argv[1] + "/right.nii")
)",
                                             {m_folder.path()});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    struct Source
    {
        std::string name;
        bool leftHanded;
        PixelType stored;
    };
    for (Source const& source : {Source{"left.NII.GZ", true, PixelType::Short}, Source{"right.nii", false, PixelType::UByte}})
    {
        auto [status, image] = read("IO.NiftiIo", path(source.name));
        ASSERT_EQ(status, 0) << source.name;
        auto const* recorded = image->components().get<NiftiIODataComponent>();
        ASSERT_NE(recorded, nullptr) << source.name;
        EXPECT_EQ(recorded->loadedLeftHanded.value(), source.leftHanded) << source.name;
        EXPECT_EQ(recorded->originalDataType.value(), source.stored) << source.name;

        // Written the other way round and as the other type: the same values at the same world positions.
        NiftiIoAlgorithm writer(image.get());
        writer.setExportLeftHanded(!source.leftHanded);
        writer.setExportToPixelType(source.leftHanded ? PixelType::UShort : PixelType::Float);
        writer.setLocation(path("other-" + source.name));
        writer.compute();
        ASSERT_EQ(writer.status(), 0) << source.name;
        auto const checked = TestSupport::runPython(R"(
import sys, numpy as np, nibabel
source, written = nibabel.load(sys.argv[1]), nibabel.load(sys.argv[2])
assert written.get_data_dtype() == np.dtype(sys.argv[3]), written.get_data_dtype()
assert (np.linalg.det(written.affine[:3, :3]) < 0) != (np.linalg.det(source.affine[:3, :3]) < 0), written.affine
reverse = np.diag([1.0, 1.0, -1.0, 1.0])
reverse[2, 3] = source.shape[2] - 1
assert np.allclose(written.affine @ reverse, source.affine, atol=1e-5), (written.affine, source.affine)
assert np.allclose(written.get_fdata()[:, :, ::-1], source.get_fdata(), atol=0.01), written.get_fdata()
print("ok")
)",
                                                    {QString::fromStdString(path(source.name)), QString::fromStdString(path("other-" + source.name)),
                                                     source.leftHanded ? "uint16" : "float32"});
        EXPECT_EQ(checked.exitCode, 0) << source.name << ": " << checked.output;
    }
}

// ITK's NIfTI writer cut a name at an inner ".nii" or ".img" and wrote another file, and the write failed.
TEST_F(ImageFileIo, NiftiFilesAreWrittenUnderNamesThatHoldOtherExtensions)
{
    auto const volumes = makeVolumes();
    for (std::string const name : {"scan.nii.nii.gz", "scan.img.nii.gz", "scan.hdr.nii", "Scan.Nii.NII.GZ"})
    {
        SCOPED_TRACE(name);
        ASSERT_EQ(write("IO.NiftiIo", *volumes, path(name)), 0);
        auto [status, loaded] = read("IO.NiftiIo", path(name));
        ASSERT_EQ(status, 0);
        EXPECT_EQ(std::memcmp(loaded->mem(0)->data(), volumes->mem(0)->data(), volumes->mem(0)->descriptor().byteSize()), 0);
    }
}

TEST_F(ImageFileIo, NiftiHeadersWithoutSizeOrSpacingAreRefusedWithTheReason)
{
    // A valid 32 x 4 x 8 volume by nibabel, then copies whose header "dim" (16-bit, from byte 40) or "pixdim"
    // (float, from byte 76) is damaged; a size of zero read as one would give a 32 x 1 x 8 image.
    struct Case
    {
        std::string name;
        std::string patch;    ///< Python: a struct.pack_into call on the header
        std::string reason;
    };
    std::vector<Case> const cases{
        {"valid.nii", "", ""},
        {"zero.nii", "struct.pack_into('<h', h, 44, 0)", "the header gives axis 2 a size of 0"},
        {"negative.nii.gz", "struct.pack_into('<h', h, 46, -8)", "the header gives axis 3 a size of -8"},
        {"nan.nii", "struct.pack_into('<f', h, 80, float('nan'))", "the header gives axis 1 a spacing of nan"},
        {"zero-spacing.nii.gz", "struct.pack_into('<f', h, 84, 0.0)", "the header gives axis 2 a spacing of 0"},
        {"infinite.nii", "struct.pack_into('<f', h, 88, float('inf'))", "the header gives axis 3 a spacing of inf"},
        // The placement ("srow_y" from byte 296, "qoffset_x" at 268): ITK's reader ran for good on such values.
        {"nan-row.nii", "struct.pack_into('<hh', h, 252, 1, 1); struct.pack_into('<f', h, 304, float('nan'))", "the header places the image with a value of nan"},
        {"huge-offset.nii.gz", "struct.pack_into('<hh', h, 252, 1, 1); struct.pack_into('<f', h, 268, 3e38)", "the header places the image with a value of 3e+38"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto const written = TestSupport::runPython(R"(
import sys, struct, gzip, numpy as np, nibabel
path, patch = sys.argv[1], sys.argv[2]
image = nibabel.Nifti1Image(np.arange(32 * 4 * 8, dtype=np.int16).reshape(32, 4, 8), np.diag([0.5, 0.75, 2.0, 1.0]))
data = bytearray(image.to_bytes())
h = data
if patch:
    exec(patch)
open(path, "wb").write(gzip.compress(bytes(data)) if path.endswith(".gz") else bytes(data))
)",
                                                    {QString::fromStdString(path(c.name)), QString::fromStdString(c.patch)});
        ASSERT_EQ(written.exitCode, 0) << written.output;
        CaptureLog log;
        auto [status, images] = read("IO.NiftiIo", path(c.name));
        if (c.reason.empty())
        {
            ASSERT_EQ(status, 0);
            EXPECT_EQ(images->get(0)->descriptor().dimensions(), Eigen::Vector3i(32, 4, 8));
            continue;
        }
        EXPECT_NE(status, 0);
        EXPECT_FALSE(images);
        EXPECT_TRUE(log.hasReason(c.reason));
    }
}

// NIfTI's colour voxels are unsigned bytes without a scaling: a colour image with a shift and scale is written with
// its values applied (the scaling written beside RGB voxels made ITK's reader overrun the image), and wider colours
// as vectors (ITK wrote them as RGB voxels of another "bitpix", refused on reading).
TEST_F(ImageFileIo, NiftiColourImagesAreWrittenWithTheirValues)
{
    struct Case
    {
        PixelType type;
        int channels;
        bool scaled;
    };
    for (Case const& c : {Case{PixelType::UByte, 3, true}, Case{PixelType::UByte, 4, true}, Case{PixelType::UShort, 3, false}})
    {
        std::string const name = fmt::format("colours-{}-{}{}.nii", pixelTypeName(c.type), c.channels, c.scaled ? "-scaled" : "");
        SCOPED_TRACE(name);
        auto noise = makeNoise(2, c.channels);
        std::unique_ptr<MemImage> frame = noise->mem(0)->clone();
        if (c.type == PixelType::UShort)
        {
            auto const& bytes = static_cast<TypedImage<std::uint8_t> const&>(*noise->mem(0));
            auto wide = std::make_unique<TypedImage<std::uint16_t>>(Eigen::Vector3i(64, 64, 2), c.channels);
            for (std::size_t e = 0; e < bytes.elementCount(); ++e)
                (*wide)[e] = std::uint16_t(bytes[e] * 200);
            frame = std::move(wide);
        }
        if (c.scaled)
            frame->setShiftScale(-10.0, 0.5);
        SharedImageSet const image(std::move(frame));
        ASSERT_EQ(write("IO.NiftiIo", image, path(name)), 0);
        ASSERT_EQ(readContained("IO.NiftiIo", path(name)), "read");
        auto [status, read] = ImageFileIo::read("IO.NiftiIo", path(name));
        ASSERT_EQ(status, 0);
        MemImage const& original = *image.mem(0);
        MemImage const& loaded = *read->mem(0);
        ASSERT_EQ(loaded.elementCount(), original.elementCount());
        visitTyped(original, [&](auto const& stored) {
            visitTyped(loaded, [&](auto const& back) {
                for (std::size_t e = 0; e < stored.elementCount(); e += 97)
                    ASSERT_DOUBLE_EQ(loaded.descriptor().storageToOriginal(double(back[e])), original.descriptor().storageToOriginal(double(stored[e])))
                        << "element " << e;
            });
        });
    }
}

TEST_F(ImageFileIo, ANifti2FileIsRefusedAsNotSupported)
{
    for (std::string const name : {"version2.nii", "version2.nii.gz"})
    {
        SCOPED_TRACE(name);
        auto const written = TestSupport::runPython(R"(
import sys, numpy as np, nibabel
nibabel.save(nibabel.Nifti2Image(np.arange(24, dtype=np.int16).reshape(2, 3, 4), np.eye(4)), sys.argv[1])
)",
                                                    {QString::fromStdString(path(name))});
        ASSERT_EQ(written.exitCode, 0) << written.output;
        CaptureLog log;
        auto [status, images] = read("IO.NiftiIo", path(name));
        EXPECT_NE(status, 0);
        EXPECT_FALSE(images);
        EXPECT_TRUE(log.hasReason("The file '" + path(name) + "' is a NIfTI-2 file, which is not supported: save it as NIfTI-1"));
    }
}

TEST_F(ImageFileIo, WritersRefuseWhatTheFormatCannotHoldAndKeepTheOldFile)
{
    auto const file = path("kept.png");
    ASSERT_EQ(write("IO.ImageIo", *makeRgb(), file), 0);
    auto const before = QFileInfo(QString::fromStdString(file)).size();

    // PNG has no signed 16-bit pixels; ITK fails while writing, and the earlier file stays as it was.
    SharedImageSet signedImage(std::make_unique<TypedImage<std::int16_t>>(Eigen::Vector3i(3, 3, 1)));
    CaptureLog log;
    EXPECT_NE(write("IO.ImageIo", signedImage, file), 0);
    EXPECT_TRUE(log.hasReason("Cannot write"));
    EXPECT_EQ(QFileInfo(QString::fromStdString(file)).size(), before);
    EXPECT_EQ(m_folder.path(), QFileInfo(QString::fromStdString(file)).path());
    EXPECT_EQ(QDir(m_folder.path()).entryList(QDir::Files | QDir::Hidden).size(), 1) << "no temporary file is left";

    // Frames that do not share one grid cannot become one 4D file.
    auto volumes = makeVolumes();
    Eigen::Matrix4d moved = placement();
    moved(0, 3) += 1.0;
    volumes->setMatrix(moved, 2);
    EXPECT_NE(write("IO.NiftiIo", *volumes, path("moved.nii")), 0);
    EXPECT_TRUE(log.hasReason("frames of different size, type or placement"));

    // No writer exists for an empty list or for two image sets.
    SharedImageSet other;
    EXPECT_FALSE(FactoryRegistry::get().instantiateIoAlgorithm("IO.NiftiIo", DataList{volumes.get(), &other}));
}

TEST_F(ImageFileIo, RegisteredReadersAreFoundByExtension)
{
    for (auto const* identifier : {"IO.NiftiIo", "IO.MetaImageIo", "IO.NrrdIo", "IO.HDF5Io", "IO.ImageIo", "IO.OmbrelixFileIo"})
    {
        auto reader = FactoryRegistry::get().instantiateIoAlgorithm(identifier, DataList());
        ASSERT_TRUE(reader) << identifier;
        EXPECT_EQ(reader->ioMode(), IoAlgorithm::IoMode::Input);
        EXPECT_EQ(reader->factoryInfo().identifier(), identifier);
    }
    EXPECT_FALSE(FactoryRegistry::get().instantiateIoAlgorithm("IO.NoSuchIo", DataList()));

    using Ids = std::vector<std::string>;
    EXPECT_EQ(IO::FileLoader::findIoAlgorithms("a/scan.NII.GZ"), Ids{"IO.NiftiIo"});
    EXPECT_EQ(IO::FileLoader::findIoAlgorithms("photo.jpeg"), Ids{"IO.ImageIo"});
    EXPECT_EQ(IO::FileLoader::findIoAlgorithms("grid.nhdr"), Ids{"IO.NrrdIo"});
    EXPECT_EQ(IO::FileLoader::findIoAlgorithms("dataset.oxf"), Ids{"IO.OmbrelixFileIo"});

    auto const file = path("scan.mha");
    ASSERT_EQ(write("IO.MetaImageIo", *makeVolumes(), file), 0);
    IO::FileLoader loader;
    auto output = loader.load(file, IO::FileLoader::TryAllCandidates);
    EXPECT_EQ(loader.status(), 0);
    ASSERT_EQ(loader.ioAlgorithms().size(), 1u);
    EXPECT_EQ(loader.ioAlgorithms()[0]->factoryInfo().identifier(), "IO.MetaImageIo");
    auto images = output.extractFirstImage();
    ASSERT_TRUE(images);
    EXPECT_EQ(images->size(), kFrames);
    auto const* sources = images->components().get<DataSourceComponent>();
    ASSERT_TRUE(sources);
    ASSERT_EQ(sources->sources().size(), 1u);
    EXPECT_EQ(sources->sources()[0].filename, file);
    EXPECT_EQ(sources->sources()[0].ioAlgorithm, "IO.MetaImageIo");
    EXPECT_EQ(sources->sources()[0].indexInFile, 0);
    EXPECT_FALSE(sources->sources()[0].ioAlgorithmConfig.hasParam("location"));
}

TEST_F(ImageFileIo, DamagedBitmapsAreRefusedWithTheFileAndTheReason)
{
    // A valid PNG and JPEG by our writers, then copies with one header field changed (the PNG's checksums made valid
    // again, so that the field itself is judged) or their coded data damaged. ITK's readers let libpng abort the
    // process on such headers, crashed on some JPEG frame headers and took a cut-off scan for a whole image.
    ASSERT_EQ(write("IO.ImageIo", *makeRgb(), path("valid.png")), 0);
    ASSERT_EQ(write("IO.ImageIo", *makeNoise(1), path("valid.jpg")), 0);
    std::string const png = TestSupport::readBytes(path("valid.png"));
    std::string const jpeg = TestSupport::readBytes(path("valid.jpg"));
    std::size_t const frame = TestSupport::findJpegFrameHeader(jpeg);
    std::size_t const scan = TestSupport::findJpegMarker(jpeg, 0xDA);
    ASSERT_NE(frame, std::string::npos);
    ASSERT_NE(scan, std::string::npos);

    struct Field
    {
        std::size_t offset;
        std::uint32_t value;
        int width;
    };
    auto changed = [](std::string bytes, std::vector<Field> const& fields, bool png) {
        for (Field const& field : fields)
            TestSupport::putBigEndian(bytes, field.offset, field.value, field.width);
        if (png)
            TestSupport::refreshPngChecksums(bytes);
        return bytes;
    };
    std::string badChecksum = png;
    badChecksum[29] = char(badChecksum[29] ^ 0x5A);
    std::size_t const scanData = scan + 2 + TestSupport::getBigEndian(jpeg, scan + 2, 2);

    struct Case
    {
        std::string name;
        std::string bytes;
        std::string reason;
    };
    // IHDR: width at 16, height at 20, bit depth 24, colour type 25, interlace method 28; the JPEG frame header:
    // height 5 and width 7 bytes after its marker.
    std::vector<Case> const cases{
        {"wide.png", changed(png, {{16, 2000000, 4}}, true), "Image width exceeds user limit in IHDR"},
        {"no-width.png", changed(png, {{16, 0, 4}}, true), "Image width is zero in IHDR"},
        {"depth-7.png", changed(png, {{24, 7, 1}}, true), "Invalid bit depth in IHDR"},
        {"colour-5.png", changed(png, {{25, 5, 1}}, true), "Invalid color type in IHDR"},
        {"interlace-9.png", changed(png, {{28, 9, 1}}, true), "Unknown interlace method in IHDR"},
        {"checksum.png", badChecksum, "CRC error"},
        {"cut.png", png.substr(0, png.size() - 20), "the PNG data is damaged"},
        // A scale chunk after the header that declares a gigabyte (libpng allocated and cleared it before reading).
        {"huge-chunk.png", png.substr(0, 33) + std::string("\x40\x00\x00\x07sCAL\x01" "1.5\0" "45", 15) + png.substr(33),
         "the chunk 'sCAL' declares 1073741831 bytes, more than the file holds"},
        {"no-width.jpg", changed(jpeg, {{frame + 7, 0, 2}}, false), "Empty JPEG image"},
        {"huge.jpg", changed(jpeg, {{frame + 5, 65535, 2}, {frame + 7, 65535, 2}}, false), "Maximum supported image dimension"},
        {"zero-scan.jpg", jpeg.substr(0, scanData) + std::string(64, '\0') + "\xFF\xD9", "the JPEG data is damaged"},
        // Samples of 12 bits (the precision byte 4 after the marker) are no damage: the library reads 8 bits only.
        {"12-bit.jpg", changed(jpeg, {{frame + 4, 12, 1}}, false), "JPEG images of 12-bit precision are not read, only 8-bit ones"},
        // ITK's reader took a header cut short for a whole one and wrote past its buffer (found by fuzzing).
        {"cut-header.bmp", TestSupport::rleBitmap(false, std::string("\x00\x01", 2)).substr(0, 37), "the file ends inside its BMP header"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestSupport::writeBytes(path(c.name), c.bytes);
        CaptureLog log;
        auto [status, images] = read("IO.ImageIo", path(c.name));
        EXPECT_NE(status, 0);
        EXPECT_FALSE(images);
        EXPECT_TRUE(log.hasReason("Cannot read '" + path(c.name) + "'"));
        EXPECT_TRUE(log.hasReason(c.reason));
    }
    for (char const* valid : {"valid.png", "valid.jpg"})
        EXPECT_EQ(read("IO.ImageIo", path(valid)).first, 0) << valid;
}

TEST_F(ImageFileIo, DetachedDataFilesMustBeWholeRegularFiles)
{
    // A 4 x 4 x 2 volume of bytes (32) whose voxels lie in files that a NRRD or MetaImage header names: one file, a
    // list of slices or a numbered pattern of slices. A FIFO there blocked the reader in open() for good.
    TestSupport::writeBytes(path("good.raw"), std::string(32, '\x07'));
    TestSupport::writeBytes(path("short.raw"), std::string(20, '\x07'));
    for (char const* slice : {"slice1.raw", "slice2.raw", "part1.raw"})
        TestSupport::writeBytes(path(slice), std::string(16, '\x07'));
    for (char const* fifo : {"fifo.raw", "part2.raw"})
        ASSERT_EQ(::mkfifo(path(fifo).c_str(), 0600), 0);
    // Readers that wait for a writer are let go, so that a fault fails the test instead of hanging it.
    std::atomic<bool> done{false};
    std::thread unblocker([&] {
        while (!done)
        {
            for (char const* fifo : {"fifo.raw", "part2.raw"})
                if (int const descriptor = ::open(path(fifo).c_str(), O_WRONLY | O_NONBLOCK); descriptor >= 0)
                    ::close(descriptor);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });

    struct Case
    {
        std::string dataFile;    ///< as the header names it
        std::string reason;      ///< empty: loads
    };
    std::vector<Case> const cases{
        {"good.raw", ""},
        {"LIST 2\nslice1.raw\nslice2.raw", ""},
        {"slice%d.raw 1 2 1 2", ""},
        {"fifo.raw", "fifo.raw' is not a regular file"},
        {"/dev/zero", "'/dev/zero' is not a regular file"},
        {"short.raw", "the data files hold 20 of the 32 bytes"},
        {"missing.raw", "missing.raw' does not exist"},
        {"LIST 2\nslice1.raw\nfifo.raw", "fifo.raw' is not a regular file"},
        {"part%d.raw 1 2 1 2", "part2.raw' is not a regular file"},
        {"part%s%n.raw 1 2 1 2", "is not a name with one number field"},
        {"part%d.raw 1 2000000000 1 2", "does not give a range"},
    };
    int index = 0;
    for (Case const& c : cases)
    {
        for (bool nrrd : {true, false})
        {
            std::string const name = fmt::format("header{}.{}", index++, nrrd ? "nhdr" : "mhd");
            SCOPED_TRACE(name + ": " + c.dataFile);
            std::string dataFile = c.dataFile;
            if (!nrrd && dataFile.rfind("LIST 2", 0) == 0)
                dataFile.insert(6, "D");
            TestSupport::writeBytes(path(name), nrrd ? "NRRD0004\ntype: uint8\ndimension: 3\nsizes: 4 4 2\nencoding: raw\ndata file: " + dataFile + "\n"
                                                     : "ObjectType = Image\nNDims = 3\nDimSize = 4 4 2\nElementType = MET_UCHAR\nElementDataFile = " + dataFile + "\n");
            CaptureLog log;
            auto const started = std::chrono::steady_clock::now();
            auto [status, images] = read(nrrd ? "IO.NrrdIo" : "IO.MetaImageIo", path(name));
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
            if (c.reason.empty())
            {
                ASSERT_EQ(status, 0);
                EXPECT_EQ(images->get(0)->descriptor().dimensions(), Eigen::Vector3i(4, 4, 2));
                continue;
            }
            EXPECT_NE(status, 0);
            EXPECT_TRUE(log.hasReason(path(name)));
            EXPECT_TRUE(log.hasReason(c.reason));
        }
    }
    done = true;
    unblocker.join();
}

// Reading a file of several frames holds more than its image: the frames decoded at once before they are split, the
// NIfTI library's own block, wider values before they are narrowed. All of it counts against the limit (4 MiB here)
// before anything is decoded, so a file whose image alone would fit is refused when reading it would not.
TEST_F(ImageFileIo, FilesOfManyFramesAreChargedForAllThatReadingThemHolds)
{
    ASSERT_TRUE(GlobalSettings::init("OmbrelixTests", "ImageSizeLimit"));
    Utils::ScopeGuard const restore([] { GlobalSettings::storeValue<int>(ImageSizeLimit::settingKey, 0); });
    // Frames of 64 x 64 x 64 floats (1 MiB) or of half as many slices, all zeros.
    auto const writeFrames = [&](IO::RasterFileFormat format, std::string const& name, std::size_t frames, std::size_t slices) {
        IO::RasterHeader header;
        header.size = {64, 64, slices};
        header.frames = frames;
        header.pixelType = PixelType::Float;
        std::vector<char> const zeros(header.frames * header.frameBytes());
        auto const written = IO::writeRasterFile(format, path(name), header, zeros.data());
        ASSERT_TRUE(written) << written.error();
    };
    using IO::RasterFileFormat;
    ASSERT_NO_FATAL_FAILURE(writeFrames(RasterFileFormat::Nifti, "three.nii.gz", 3, 64));
    ASSERT_NO_FATAL_FAILURE(writeFrames(RasterFileFormat::Nifti, "three.nii", 3, 64));
    ASSERT_NO_FATAL_FAILURE(writeFrames(RasterFileFormat::Nifti, "two-halves.nii.gz", 2, 32));
    // Frames of one slice less, so that four frames with what each costs beside its voxels fit the limit.
    ASSERT_NO_FATAL_FAILURE(writeFrames(RasterFileFormat::Nrrd, "four.nrrd", 4, 63));
    ASSERT_NO_FATAL_FAILURE(writeFrames(RasterFileFormat::Nrrd, "three.nrrd", 3, 63));
    ASSERT_NO_FATAL_FAILURE(writeFrames(RasterFileFormat::MetaImage, "four.mha", 4, 63));
    // A header of 352 bytes that declares 16 frames of 512 x 512 x 256 floats (4 GiB), and float64 frames that are
    // read wide and narrowed to floats.
    ASSERT_NO_FATAL_FAILURE(writeFrames(RasterFileFormat::Nifti, "declared.nii", 2, 1));
    std::string declared = TestSupport::readBytes(path("declared.nii")).substr(0, 352);
    for (auto [offset, extent] : {std::pair{42, 512}, {44, 512}, {46, 256}, {48, 16}})
        declared.replace(std::size_t(offset), 2, std::string(reinterpret_cast<char const*>(&extent), 2));
    TestSupport::writeBytes(path("declared.nii"), declared);
    auto const python = TestSupport::runPython(R"(
import sys, numpy as np, nibabel
nibabel.save(nibabel.Nifti1Image(np.zeros((64, 64, 32, 2)), np.eye(4)), sys.argv[1] + "/doubles.nii")
)",
                                               {m_folder.path()});
    ASSERT_EQ(python.exitCode, 0) << python.output;

    struct Case
    {
        std::string file;
        std::string reader;
        std::string reason;    ///< empty: loads
        int frames = 0;
    };
    std::string const allowed = " of memory at once, more than the 4 MB allowed for one file (setting \"maximumImageMiB\")";
    std::vector<Case> const cases{
        {"declared.nii", "IO.NiftiIo", "the image needs 4 GB of memory, more than the 4 MB allowed"},
        // NIfTI: the frames, the library's block of them (or the compressed file) and the frame being split off.
        {"three.nii.gz", "IO.NiftiIo", "reading the image takes 7 MB" + allowed},
        {"three.nii", "IO.NiftiIo", "reading the image takes 7 MB" + allowed},
        {"two-halves.nii.gz", "IO.NiftiIo", "", 2},
        // float64 read wide beside the library's block, then narrowed: 1 + 2 + 2 MiB and half a frame.
        {"doubles.nii", "IO.NiftiIo", "reading the image takes 5.5 MB" + allowed},
        {"four.nrrd", "IO.NrrdIo", "reading the image takes 4.93 MB" + allowed},
        {"three.nrrd", "IO.NrrdIo", "", 3},
        {"four.mha", "IO.MetaImageIo", "reading the image takes 4.93 MB" + allowed},
    };
    ASSERT_TRUE(GlobalSettings::storeValue<int>(ImageSizeLimit::settingKey, 4));
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.file);
        CaptureLog log;
        auto [status, images] = read(c.reader, path(c.file));
        if (c.reason.empty())
        {
            ASSERT_EQ(status, 0);
            EXPECT_EQ(images->size(), c.frames);
            continue;
        }
        EXPECT_NE(status, 0);
        EXPECT_FALSE(images);
        EXPECT_TRUE(log.hasReason("Cannot read '" + path(c.file) + "': " + c.reason));
    }
}

// A frame costs this process more than its voxels (its image, placement and bookkeeping): a MetaImage of a million
// frames of one voxel (1 MB) took 2 GB under a budget of 64 MiB. Each frame is charged with that cost, so such a file
// is refused within the budget, while one of ten thousand frames is read.
TEST_F(ImageFileIo, EveryFrameIsChargedWithWhatItCostsBesideItsVoxels)
{
    ASSERT_TRUE(GlobalSettings::init("OmbrelixTests", "ImageSizeLimit"));
    Utils::ScopeGuard const restore([] { GlobalSettings::storeValue<int>(ImageSizeLimit::settingKey, 0); });
    auto const writeFrames = [&](std::string const& name, std::size_t frames) {
        TestSupport::writeBytes(path(name), fmt::format("ObjectType = Image\nNDims = 4\nBinaryData = True\nBinaryDataByteOrderMSB = False\n"
                                                        "DimSize = 1 1 1 {}\nElementType = MET_UCHAR\nElementDataFile = LOCAL\n",
                                                        frames) + std::string(frames, '\x05'));
    };
    writeFrames("million.mha", 1000000);
    writeFrames("thousands.mha", 10000);
    ASSERT_TRUE(GlobalSettings::storeValue<int>(ImageSizeLimit::settingKey, 64));
    bool const peakKnown = Platform::processStatusBytes("VmHWM") > 0 && TestSupport::resetResidentPeak();
    std::size_t const before = Platform::processStatusBytes("VmHWM");

    CaptureLog log;
    auto [status, images] = read("IO.MetaImageIo", path("million.mha"));
    EXPECT_NE(status, 0);
    EXPECT_FALSE(images);
    EXPECT_TRUE(log.hasReason("Cannot read '" + path("million.mha") +
                              "': the image needs 977.52 MB of memory (1 KB a frame beside its voxels), more than the 64 MB "
                              "allowed for one file (setting \"maximumImageMiB\")"));
    if (peakKnown)
    {
        EXPECT_LT(Platform::processStatusBytes("VmHWM") - before, std::size_t(64) << 20);
    }

    auto [thousandsStatus, frames] = read("IO.MetaImageIo", path("thousands.mha"));
    ASSERT_EQ(thousandsStatus, 0);
    EXPECT_EQ(frames->size(), 10000);
    EXPECT_EQ(*static_cast<std::uint8_t const*>(frames->mem(9999)->data()), 5);
}

// The reader's block of all frames is copied into this process and split into frames; were the block kept until the
// last frame is split off, a series would be held twice at its peak.
TEST_F(ImageFileIo, AFileOfManyFramesIsNotHeldTwiceWhileItsFramesAreSplitOff)
{
    IO::RasterHeader header;
    header.size = {128, 128, 64};
    header.frames = 16;
    header.pixelType = PixelType::UShort;
    std::vector<std::uint16_t> voxels(header.frames * header.frameBytes() / sizeof(std::uint16_t));
    for (std::size_t index = 0; index < voxels.size(); ++index)
        voxels[index] = std::uint16_t(index * 2654435761u >> 16);
    auto const written = IO::writeRasterFile(IO::RasterFileFormat::Nifti, path("series.nii"), header, voxels.data());
    ASSERT_TRUE(written) << written.error();
    if (Platform::processStatusBytes("VmHWM") == 0 || !TestSupport::resetResidentPeak())
        GTEST_SKIP() << "the kernel does not let the peak resident set start afresh";
    std::size_t const before = Platform::processStatusBytes("VmHWM");

    auto [status, images] = read("IO.NiftiIo", path("series.nii"));

    std::size_t const growth = Platform::processStatusBytes("VmHWM") - before;
    ASSERT_EQ(status, 0);
    ASSERT_EQ(images->size(), int(header.frames));
    std::size_t const fileBytes = header.frames * header.frameBytes();
    EXPECT_LT(growth, fileBytes * 5 / 4) << "peak " << (growth >> 20) << " MiB for " << (fileBytes >> 20) << " MiB of frames";
    for (std::size_t frame : {std::size_t(0), header.frames - 1})
        EXPECT_EQ(std::memcmp(images->mem(int(frame))->data(), voxels.data() + frame * header.frameBytes() / sizeof(std::uint16_t), header.frameBytes()), 0)
            << "frame " << frame;
}

// Files whose headers and data disagree, read as they stand, gave wrong voxels with success (half of them zeros, the
// rest of a cut stream padded), took the memory an extension declares, or scaled colour voxels past the image.
TEST_F(ImageFileIo, NiftiFilesMustHoldWhatTheirHeadersDeclare)
{
    ASSERT_EQ(write("IO.NiftiIo", *makeVolumes(), path("volumes.nii")), 0);
    std::string halved = TestSupport::readBytes(path("volumes.nii"));
    TestSupport::putLittleEndian(halved, 72, 8, 2);    // bitpix of int16 voxels
    TestSupport::writeBytes(path("bitpix.nii"), halved);

    // Cut at 60 % with a trailer that gives the checksum and length of the whole: once by our own inflater
    // (one channel), once by the NIfTI library (three channels).
    for (int channels : {1, 3})
    {
        std::string const name = fmt::format("noise{}", channels);
        ASSERT_EQ(write("IO.NiftiIo", *makeNoise(16, channels), path(name + ".nii")), 0);
        ASSERT_EQ(write("IO.NiftiIo", *makeNoise(16, channels), path(name + ".nii.gz")), 0);
        std::string const whole = TestSupport::readBytes(path(name + ".nii"));
        std::string forged = TestSupport::readBytes(path(name + ".nii.gz"));
        forged.resize(forged.size() * 6 / 10);
        TestSupport::appendLittleEndian(forged, TestSupport::crc32(whole.data(), whole.size()), 4);
        TestSupport::appendLittleEndian(forged, whole.size(), 4);
        TestSupport::writeBytes(path(name + "-forged.nii.gz"), forged);
    }
    // A header extension of 100 MiB of zeros, a few hundred kilobytes compressed.
    auto const python = TestSupport::runPython(R"(
import gzip, struct, sys
folder = sys.argv[1]
plain = open(folder + "/noise1.nii", "rb").read()
extension = 100 << 20
header = bytearray(plain[:348])
struct.pack_into("<f", header, 108, 352 + extension)
with gzip.open(folder + "/extension.nii.gz", "wb", compresslevel=1) as out:
    out.write(bytes(header) + b"\1\0\0\0" + struct.pack("<ii", extension, 0))
    zeros = bytes(1 << 20)
    for _ in range(100):
        out.write(zeros)
    out.write(plain[352:])
# RGB voxels (datatype 128) with a scaling, which ITK's reader applied past the end of the image; a slope of 0 scales
# nothing, whatever the intercept.
colours = bytearray(open(folder + "/noise3.nii", "rb").read())
assert struct.unpack_from("<h", colours, 70)[0] == 128
struct.pack_into("<ff", colours, 112, -4096.0, 0.0)
open(folder + "/scaled-colours.nii", "wb").write(colours)
struct.pack_into("<ff", colours, 112, 0.0, 5.0)
open(folder + "/shifted-colours.nii.gz", "wb").write(gzip.compress(bytes(colours)))
)",
                                               {m_folder.path()});
    ASSERT_EQ(python.exitCode, 0) << python.output;

    expectRefusals("IO.NiftiIo", {
                                     {"volumes.nii", ""},
                                     {"noise1.nii.gz", ""},
                                     {"noise3.nii.gz", ""},
                                     {"bitpix.nii", "the header gives datatype 4 (16 bits a voxel) a bitpix of 8"},
                                     {"noise1-forged.nii.gz", "the compressed data is damaged"},
                                     {"noise3-forged.nii.gz", "the compressed data is"},
                                     {"extension.nii.gz", "the header extensions take 104857600 bytes, more than the 64 MiB allowed for them"},
                                     {"scaled-colours.nii", "the header scales the colour voxels of datatype 128 (scl_slope -4096, scl_inter 0)"},
                                     {"shifted-colours.nii.gz", ""},
                                 });
}

// Raw data after a long header, compressed data cut or longer than declared and detached data of another size gave
// leftover memory or a part of the data as voxels, and compressed data placed at the end of the file (which only a
// known length finds) zeros; an empty list of data files and a field name too long for ITK's buffer ended the process.
TEST_F(ImageFileIo, MetaImageDataMustBeExactlyWhatTheHeaderDeclares)
{
    auto const python = TestSupport::runPython(R"(
import sys, zlib
folder = sys.argv[1]
voxels = bytes((i * 7) % 251 for i in range(32 * 32 * 8))
packed = zlib.compress(voxels)

def write(name, data):
    open(folder + "/" + name, "wb").write(data)

def header(data_file, *extra):
    lines = ["ObjectType = Image", "NDims = 3", "DimSize = 32 32 8", "ElementType = MET_UCHAR"] + list(extra)
    return ("\n".join(lines + ["ElementDataFile = " + data_file]) + "\n").encode()

compressed = "CompressedData = True"
write("plain.mha", header("LOCAL") + voxels)
write("packed.mha", header("LOCAL", compressed) + packed)
write("sized.mha", header("LOCAL", compressed, "CompressedDataSize = %d" % len(packed)) + packed)
write("long-header.mha", header("LOCAL", *["AnatomicalOrientation = RAI"] * 50000) + voxels[: len(voxels) // 2])
write("half-packed.mha", header("LOCAL", compressed) + packed[: len(packed) // 2])
write("twice-packed.mha", header("LOCAL", compressed) + zlib.compress(voxels + voxels))
write("half.zraw", packed[: len(packed) // 2])
write("half-packed.mhd", header("half.zraw", compressed))
write("longer.raw", voxels + bytes(100))
write("longer.mhd", header("longer.raw"))
write("empty-list.mhd", header("LIST") + b"\n")
write("long-name.mha", header("LOCAL", "Spacing = 1 1 1", "N" * 255 + " = 1") + voxels)
write("long-name-fits.mha", header("LOCAL", "N" * 254 + " = 1") + voxels)
write("packed-at-end.mha", header("LOCAL", compressed, "HeaderSize = -1") + packed)
write("packed.zraw", packed)
write("packed-at-end.mhd", header("packed.zraw", compressed, "HeaderSize = -1"))
write("plain-at-end.mha", header("LOCAL", "HeaderSize = -1") + voxels)
)",
                                               {m_folder.path()});
    ASSERT_EQ(python.exitCode, 0) << python.output;

    expectRefusals("IO.MetaImageIo", {
                                         {"plain.mha", ""},
                                         {"packed.mha", ""},
                                         {"sized.mha", ""},
                                         {"long-header.mha", "the file ends before its voxel data does"},
                                         {"half-packed.mha", "the compressed data is cut short"},
                                         {"twice-packed.mha", "the compressed data inflates to more than 8192 bytes where the header declares 8192"},
                                         {"half-packed.mhd", "the compressed data is cut short"},
                                         {"longer.mhd", "the data files hold 8292 bytes where the header declares 8192 bytes"},
                                         {"empty-list.mhd", "the data file list names no file"},
                                         {"long-name.mha", "the header holds a field name longer than the 254 characters MetaImage allows"},
                                         {"long-name-fits.mha", ""},
                                         {"packed-at-end.mha", "places its compressed data at the end of the file (HeaderSize = -1)"},
                                         {"packed-at-end.mhd", "places its compressed data at the end of the file (HeaderSize = -1)"},
                                         {"plain-at-end.mha", ""},
                                     });
}

// NRRD compares field names without regard to case, and headers may be of any length: a data file named in capitals
// or after a long header was opened without a check, and a FIFO there blocked the reader for good.
TEST_F(ImageFileIo, NrrdDataFilesAreFoundWhateverTheCaseAndLengthOfTheHeader)
{
    TestSupport::writeBytes(path("good.raw"), std::string(32, '\x07'));
    ASSERT_EQ(::mkfifo(path("fifo.raw").c_str(), 0600), 0);
    auto const header = [&](std::string const& name, std::string const& comments, std::string const& field) {
        TestSupport::writeBytes(path(name), "NRRD0004\n" + comments + "type: uint8\ndimension: 3\nsizes: 4 4 2\nencoding: raw\n" + field + "\n");
    };
    std::string comments;
    while (comments.size() < (std::size_t(2) << 20))
        comments += "# a comment that makes the header longer than a mebibyte\n";
    std::string endless;
    while (endless.size() < (std::size_t(17) << 20))
        endless += comments;
    header("capitals.nhdr", "", "Data File: good.raw");
    header("upper.nhdr", "", "DATA FILE: fifo.raw");
    header("mixed.nhdr", "", "Data File: fifo.raw");
    header("joined.nhdr", "", "DATAFILE: fifo.raw");
    header("long.nhdr", comments, "data file: fifo.raw");
    header("endless.nhdr", endless, "data file: good.raw");

    expectRefusals("IO.NrrdIo", {
                                    {"capitals.nhdr", ""},
                                    {"upper.nhdr", "fifo.raw' is not a regular file"},
                                    {"mixed.nhdr", "fifo.raw' is not a regular file"},
                                    {"joined.nhdr", "fifo.raw' is not a regular file"},
                                    {"long.nhdr", "fifo.raw' is not a regular file"},
                                    {"endless.nhdr", "the header does not end within the 16 MiB allowed for it"},
                                });
}

// HDF5 follows external storage, external links and virtual datasets into other files by itself (they were read as
// voxels, and a link into a FIFO blocked), and ITK's reader loads the small datasets beside the voxels whole.
TEST_F(ImageFileIo, Hdf5FilesThatReachIntoOtherFilesOrDeclareHugeMetadataAreRefused)
{
    ASSERT_EQ(write("IO.HDF5Io", *makeNoise(4), path("volume.h5")), 0);
    ASSERT_EQ(write("IO.HDF5Io", *makeNoise(4), path("other.h5")), 0);
    ASSERT_EQ(::mkfifo(path("fifo.h5").c_str(), 0600), 0);
    TestSupport::writeBytes(path("secret.raw"), std::string(64 * 64 * 4, 's'));
    auto const python = TestSupport::runPython(R"(
import h5py, shutil, sys
folder = sys.argv[1]
voxels = "/ITKImage/0/VoxelData"
with h5py.File(folder + "/volume.h5", "r") as f:
    shape, dtype = f[voxels].shape, f[voxels].dtype

def changed(name):
    shutil.copy(folder + "/volume.h5", folder + "/" + name)
    f = h5py.File(folder + "/" + name, "r+")
    del f[voxels]
    return f

with changed("external-storage.h5") as f:
    f.create_dataset(voxels, shape, dtype, external=[(folder + "/secret.raw", 0, 64 * 64 * 4 * dtype.itemsize)])
with changed("external-link.h5") as f:
    f[voxels] = h5py.ExternalLink(folder + "/other.h5", voxels)
with changed("link-to-fifo.h5") as f:
    f[voxels] = h5py.ExternalLink(folder + "/fifo.h5", voxels)
with changed("virtual.h5") as f:
    layout = h5py.VirtualLayout(shape, dtype)
    layout[...] = h5py.VirtualSource(folder + "/other.h5", voxels, shape)
    f.create_virtual_dataset(voxels, layout)
shutil.copy(folder + "/volume.h5", folder + "/huge-origin.h5")
with h5py.File(folder + "/huge-origin.h5", "r+") as f:
    del f["/ITKImage/0/Origin"]
    f.create_dataset("/ITKImage/0/Origin", (1 << 30,), "f8", chunks=(1024,))
)",
                                               {m_folder.path()});
    ASSERT_EQ(python.exitCode, 0) << python.output;

    expectRefusals("IO.HDF5Io", {
                                    {"volume.h5", ""},
                                    {"external-storage.h5", "the dataset '/ITKImage/0/VoxelData' keeps its values in other files"},
                                    {"external-link.h5", "'/ITKImage/0/VoxelData' links to another file"},
                                    {"link-to-fifo.h5", "'/ITKImage/0/VoxelData' links to another file"},
                                    {"virtual.h5", "the dataset '/ITKImage/0/VoxelData' is a virtual dataset"},
                                    {"huge-origin.h5", "the dataset '/ITKImage/0/Origin' declares 8589934592 bytes, more than the 16 MiB allowed"},
                                });
}

// A directory chain that leads back kept libtiff counting for good, a tile far larger than its image or an entry
// whose values lie past the end of the file made it allocate gigabytes, a date shorter than its format's or a text of
// one character that does not end made ITK read past them, and runs past the image made ITK's RLE decoder write
// outside its buffer.
TEST_F(ImageFileIo, TiffAndBmpLayoutsMustStayInsideTheImage)
{
    ASSERT_EQ(write("IO.ImageIo", *makeRgb(), path("valid.tif")), 0);
    std::string const tiff = TestSupport::readBytes(path("valid.tif"));
    ASSERT_EQ(tiff.substr(0, 2), "II");
    std::size_t const directory = TestSupport::getLittleEndian(tiff, 4, 4);
    std::size_t const entries = TestSupport::getLittleEndian(tiff, directory, 2);
    std::size_t const next = directory + 2 + 12 * entries;
    std::string selfLoop = tiff;
    TestSupport::putLittleEndian(selfLoop, next, directory, 4);
    TestSupport::writeBytes(path("self-loop.tif"), selfLoop);
    // A copy of the directory at the end, the two pointing at each other.
    std::string twoLoop = tiff + std::string(tiff.size() % 2, '\0');
    std::size_t const copy = twoLoop.size();
    twoLoop += tiff.substr(directory, next + 4 - directory);
    TestSupport::putLittleEndian(twoLoop, next, copy, 4);
    TestSupport::putLittleEndian(twoLoop, copy + (next - directory), directory, 4);
    TestSupport::writeBytes(path("two-loop.tif"), twoLoop);
    // Our writer's Software entry (15 characters) made a DateTime entry, which must hold 20.
    std::string shortDate = tiff;
    for (std::size_t entry = directory + 2; entry < next; entry += 12)
        if (TestSupport::getLittleEndian(shortDate, entry, 2) == 305)
            TestSupport::putLittleEndian(shortDate, entry, 306, 2);
    TestSupport::writeBytes(path("short-date.tif"), shortDate);
    for (std::size_t entry = directory + 2; entry < next; entry += 12)
        if (TestSupport::getLittleEndian(shortDate, entry, 2) == 306)
            TestSupport::putLittleEndian(shortDate, entry + 2, 1, 2);
    TestSupport::writeBytes(path("short-date-of-bytes.tif"), shortDate);
    // The Software entry as one character that is not the end of a text.
    std::string lonelyCharacter = tiff;
    for (std::size_t entry = directory + 2; entry < next; entry += 12)
        if (TestSupport::getLittleEndian(lonelyCharacter, entry, 2) == 305)
        {
            TestSupport::putLittleEndian(lonelyCharacter, entry + 4, 1, 4);
            TestSupport::putLittleEndian(lonelyCharacter, entry + 8, 'x', 4);
        }
    TestSupport::writeBytes(path("unterminated.tif"), lonelyCharacter);
    std::string pastTheEnd = tiff;
    for (std::size_t entry = directory + 2; entry < next; entry += 12)
        if (TestSupport::getLittleEndian(pastTheEnd, entry, 2) == 305)
            TestSupport::putLittleEndian(pastTheEnd, entry + 4, 1000000000, 4);
    TestSupport::writeBytes(path("past-the-end.tif"), pastTheEnd);
    // A grey image of 63496 x 4 pixels in one strip whose pixels have 63490 samples (15 GB): ITK took one sample a
    // pixel for the image and asked for a row of all of them (4 GB) while reading it.
    struct Field
    {
        std::uint64_t tag, type, value;    ///< one value of type SHORT (3) or LONG (4), held in the entry
    };
    std::vector<Field> const fields{{256, 3, 63496}, {257, 3, 4}, {258, 3, 8},   {259, 3, 1}, {262, 3, 1},
                                    {273, 4, 8},     {277, 3, 63490}, {278, 3, 4}, {279, 4, 16}};
    std::string manySamples("II*\0", 4);
    TestSupport::appendLittleEndian(manySamples, 24, 4);
    manySamples += std::string(16, '\0');
    TestSupport::appendLittleEndian(manySamples, fields.size(), 2);
    for (Field const& field : fields)
    {
        TestSupport::appendLittleEndian(manySamples, field.tag, 2);
        TestSupport::appendLittleEndian(manySamples, field.type, 2);
        TestSupport::appendLittleEndian(manySamples, 1, 4);
        TestSupport::appendLittleEndian(manySamples, field.value, 4);
    }
    TestSupport::appendLittleEndian(manySamples, 0, 4);
    TestSupport::writeBytes(path("many-samples.tif"), manySamples);
    TestSupport::writeBytes(path("tile-16.tif"), TestSupport::tiledTiff(16));
    TestSupport::writeBytes(path("tile-65536.tif"), TestSupport::tiledTiff(65536));

    std::string const row = std::string("\x08\x05\x00\x00", 4);
    std::string const end("\x00\x01", 2);
    TestSupport::writeBytes(path("rle8.bmp"), TestSupport::rleBitmap(false, row + row + row + row + end));
    TestSupport::writeBytes(path("long-run.bmp"), TestSupport::rleBitmap(false, std::string("\xC8\x05", 2) + end));
    TestSupport::writeBytes(path("fifth-row.bmp"), TestSupport::rleBitmap(false, row + row + row + row + row + end));
    TestSupport::writeBytes(path("far-move.bmp"), TestSupport::rleBitmap(false, std::string("\x00\x02\x00\x10", 4) + row + end));
    TestSupport::writeBytes(path("long-absolute.bmp"), TestSupport::rleBitmap(false, std::string("\x00\x20", 2) + std::string(32, '\x05') + end));
    TestSupport::writeBytes(path("rle4-long-run.bmp"), TestSupport::rleBitmap(true, std::string("\xC8\x12", 2) + end));
    TestSupport::writeBytes(path("no-end.bmp"), TestSupport::rleBitmap(false, row + row));
    // A 40-byte file whose unknown compression let ITK's reader fill 200 MB of a 16711701 x 4 image.
    TestSupport::writeBytes(path("unknown-compression.bmp"),
                            std::string("BMv\0\0\x08\0\0\0\0\x36\0\0\0\x28\0\0\0\x15\0\xff\0\x04\0\0\0\x01\0\x18\0\0\0\x35\x15\0\xff\0\x04\0\x24", 40));

    std::string const outside = "runs past the image of 8 x 4 pixels";
    expectRefusals("IO.ImageIo", {
                                     {"valid.tif", ""},
                                     {"tile-16.tif", ""},
                                     {"self-loop.tif", "directory 1 of the TIFF file leads back to an earlier one"},
                                     {"two-loop.tif", "directory 2 of the TIFF file leads back to an earlier one"},
                                     {"tile-65536.tif", "gives tiles of 65536 x 65536 pixels to an image of 16 x 16"},
                                     {"short-date.tif", "directory 0 of the TIFF file gives its date 15 characters where the format has 20"},
                                     {"short-date-of-bytes.tif", "directory 0 of the TIFF file gives its date 15 characters where the format has 20"},
                                     {"unterminated.tif", "directory 0 of the TIFF file holds a text in entry 305 that does not end"},
                                     {"past-the-end.tif", "directory 0 of the TIFF file gives entry 305 values past the end of the file"},
                                     {"many-samples.tif", "the image needs 15.02 GB of memory"},
                                     {"rle8.bmp", ""},
                                     {"long-run.bmp", outside},
                                     {"fifth-row.bmp", outside},
                                     {"far-move.bmp", outside},
                                     {"long-absolute.bmp", outside},
                                     {"rle4-long-run.bmp", outside},
                                     {"no-end.bmp", "the RLE data ends without its end-of-bitmap marker"},
                                     {"unknown-compression.bmp", "the header gives the unknown compression 355794944"},
                                 });
}

// TIFF and BMP layouts that ITK's readers delivered with other values or channels: 32-bit integers as 0, tiles and
// separate planes as 8-bit RGBA (the high byte of 16-bit samples, an alpha channel added), BMP's B G R X pixels as
// [X, R, G, B]. Each file is read with the values and channels tifffile (TIFF) and PIL (BMP) give.
TEST_F(ImageFileIo, BitmapsAreReadWithTheValuesAndChannelsOfTifffileAndPil)
{
    auto const written = TestSupport::runPython(R"(
import json, struct, sys, numpy as np, tifffile
from PIL import Image
folder = sys.argv[1]
y, x = np.mgrid[0:20, 0:24]
g = (x * 37 + y * 101 + 578).astype(np.int64)
rgb = np.stack([g, g * 2, g * 3], -1)
tiffs = {
    "int32.tif": dict(data=(g * 1000 - 70000).astype(np.int32)),
    "uint32.tif": dict(data=(g * 100000).astype(np.uint32)),
    "int16-tiled.tif": dict(data=(g - 1000).astype(np.int16), tile=(16, 16)),
    "uint16-tiled-pages.tif": dict(data=np.stack([g, g + 7, g + 9000]).astype(np.uint16), tile=(16, 16)),
    "uint16-planes.tif": dict(data=np.moveaxis(rgb, -1, 0).astype(np.uint16), planarconfig="separate", photometric="rgb"),
    "uint8-tiled.tif": dict(data=(g % 256).astype(np.uint8), tile=(16, 16)),
    "uint8-planes.tif": dict(data=np.moveaxis(rgb % 256, -1, 0).astype(np.uint8), planarconfig="separate", photometric="rgb"),
    "rgb8-tiled.tif": dict(data=(rgb % 256).astype(np.uint8), tile=(16, 16), photometric="rgb"),
    "int32-tiled-deflate.tif": dict(data=(g * -3).astype(np.int32), tile=(16, 16), compression="zlib", predictor=True),
    "float-tiled.tif": dict(data=(g * 0.5).astype(np.float32), tile=(16, 16)),
    "uint16.tif": dict(data=g.astype(np.uint16)),
}
expected = {}
def keep(name, values, channels):
    values.astype(values.dtype.newbyteorder("<")).tofile(folder + "/" + name + ".expected")
    codes = {"int8": 5120, "uint8": 5121, "int16": 5122, "uint16": 5123, "int32": 5124, "uint32": 5125, "float32": 5126}
    expected[name] = [codes[values.dtype.name], channels]
for name, options in tiffs.items():
    tifffile.imwrite(folder + "/" + name, **options)
    page = tifffile.TiffFile(folder + "/" + name).pages[0]
    values = tifffile.imread(folder + "/" + name)
    if page.planarconfig == 2:
        values = np.moveaxis(values, 0, -1)
    keep(name, values, page.samplesperpixel)
# 32-bit BMP: B, G, R and an unused byte, bottom-up and (negative height) top-down, without bit fields and with
# them; with an alpha mask (in a version 4 header) the fourth byte is alpha.
pixels = np.zeros((20, 24, 4), np.uint8)
pixels[..., 0], pixels[..., 1], pixels[..., 2], pixels[..., 3] = (x * 7) % 256, (y * 11) % 256, (x + y) % 256, 200
for name, height, size, masks in (("bgrx.bmp", 20, 40, b""), ("bgrx-top-down.bmp", -20, 40, b""),
                                  ("bgrx-fields.bmp", 20, 40, struct.pack("<III", 0xFF0000, 0xFF00, 0xFF)),
                                  ("bgra-fields.bmp", 20, 108, struct.pack("<IIII", 0xFF0000, 0xFF00, 0xFF, 0xFF000000) + b"BGRs" + bytes(48))):
    rows = (pixels[::-1] if height > 0 else pixels).tobytes()
    info = struct.pack("<IiiHHIIiiII", size, 24, height, 1, 32, 3 if masks else 0, len(rows), 2835, 2835, 0, 0) + masks
    offset = 14 + len(info)
    open(folder + "/" + name, "wb").write(struct.pack("<2sIHHI", b"BM", offset + len(rows), 0, 0, offset) + info + rows)
    keep(name, np.asarray(Image.open(folder + "/" + name)), 4 if size > 40 else 3)
Image.fromarray((rgb % 256).astype(np.uint8)).save(folder + "/rgb.bmp")
keep("rgb.bmp", np.asarray(Image.open(folder + "/rgb.bmp")), 3)
print(json.dumps(expected))
)",
                                                {m_folder.path()});
    ASSERT_EQ(written.exitCode, 0) << written.output;
    QJsonObject const cases = QJsonDocument::fromJson(QByteArray::fromStdString(written.output)).object();
    ASSERT_EQ(cases.size(), 16) << written.output;
    for (QString const& name : cases.keys())
    {
        SCOPED_TRACE(name.toStdString());
        QJsonArray const expected = cases.value(name).toArray();
        auto [status, images] = read("IO.ImageIo", path(name.toStdString()));
        ASSERT_EQ(status, 0);
        ImageDescriptor const& descriptor = images->get(0)->descriptor();
        EXPECT_EQ(int(descriptor.pixelType()), expected[0].toInt());
        EXPECT_EQ(descriptor.channels(), expected[1].toInt());
        std::string const values = TestSupport::readBytes(path(name.toStdString() + ".expected"));
        ASSERT_EQ(descriptor.byteSize(), values.size());
        EXPECT_EQ(std::memcmp(images->get(0)->mem()->data(), values.data(), values.size()), 0);
    }
}

// A MetaImage direction matrix that does not span the space places the image nowhere (NRRD's reader refuses the
// same), and more channels than an image holds were cut to 16 bits by the NIfTI export (70000 as 4464); a spacing or
// an axis past the range of 32-bit floats has no place in the files we write.
TEST_F(ImageFileIo, MetaImagePlacementsAndChannelCountsThatCannotBeTrueAreRefused)
{
    auto const python = TestSupport::runPython(R"(
import sys
folder = sys.argv[1]

def write(name, channels=1, *extra):
    lines = ["ObjectType = Image", "NDims = 3", "DimSize = 4 3 2", "ElementType = MET_UCHAR",
             "ElementNumberOfChannels = %d" % channels] + list(extra) + ["ElementDataFile = LOCAL"]
    open(folder + "/" + name, "wb").write(("\n".join(lines) + "\n").encode() + bytes(4 * 3 * 2 * channels))

write("rotated.mha", 1, "TransformMatrix = 0 1 0 -1 0 0 0 0 1")
write("sheared.mha", 1, "TransformMatrix = 1 0 0 0 1 0 0 0.3 1")
write("zero.mha", 1, "TransformMatrix = 0 0 0 0 0 0 0 0 0")
write("singular.mha", 1, "TransformMatrix = 1 0 0 0 1 0 1 1 0")
write("singular-rotation.mha", 1, "Rotation: 1 0 0 1 0 0 0 0 1")
write("channels.mha", 4096)
write("too-many-channels.mha", 70000)
write("huge-spacing.mha", 1, "ElementSpacing = 1e300 1 1")
write("huge-axis.mha", 1, "TransformMatrix = 1e300 0 0 0 1 0 0 0 1")
)",
                                               {m_folder.path()});
    ASSERT_EQ(python.exitCode, 0) << python.output;

    std::string const nowhere = "is singular: its axes do not span the space";
    expectRefusals("IO.MetaImageIo", {
                                         {"rotated.mha", ""},
                                         {"sheared.mha", ""},
                                         {"zero.mha", "the header's TransformMatrix " + nowhere},
                                         {"singular.mha", "the header's TransformMatrix " + nowhere},
                                         {"singular-rotation.mha", "the header's Rotation " + nowhere},
                                         {"channels.mha", ""},
                                         {"too-many-channels.mha", "The image has 70000 channels; an image holds at most 4096"},
                                         {"huge-spacing.mha", "The image has a spacing of 1e+300 along axis 1"},
                                         {"huge-axis.mha", "The image has a placement beyond the range of 32-bit floats"},
                                     });
}
