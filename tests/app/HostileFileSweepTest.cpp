#include "files/PathLoading.h"
#include "sdk/algorithm/FactoryRegistry.h"
#include "sdk/core/ContainedCall.h"
#include "sdk/core/GlobalSettings.h"
#include "sdk/core/ProcessStatus.h"
#include "sdk/core/String.h"
#include "sdk/dicom/DicomIoAlgorithm.h"
#include "sdk/image/ImageSizeLimit.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/IoAlgorithmRegistration.h"
#include "tests/support/DamagedFiles.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

// One valid file of every format the program reads, changed fifty ways (header fields, sizes, bytes) by a seeded
// generator, each read in a child process as `annotate`, the import and the export read files: nothing may end the
// process, block or take more memory than the image size limit allows for the copies a read makes.
namespace Ombrelix {
namespace {

constexpr int imageLimitMiB = 64;
/// A reader holds the image, a staging buffer of all frames and a wider buffer to narrow from; beyond that the
/// libraries' own tables.
constexpr std::uint64_t memoryBudget = 4ull * imageLimitMiB << 20;
constexpr int caseTimeoutMs = 20000;

enum class HeaderKind
{
    Binary,
    Png,
    Text
};

struct SweepFormat
{
    char const* extension;
    char const* writer;    ///< IO algorithm that writes the valid file; null: `python` writes it, or a file from pydicom's test data
    bool volume;
    HeaderKind header;
    std::size_t headerSpan;    ///< bytes from the start where header fields lie
    /// The layout `python` writes, which names the case beside the extension; its words after the first are passed to
    /// `python` after the file's path.
    char const* layout = nullptr;
    char const* python = nullptr;    ///< a script that writes the valid file at sys.argv[1] with a reference writer
};

void PrintTo(SweepFormat const& format, std::ostream* out)
{
    *out << format.extension << (format.layout ? std::string(" ") + format.layout : std::string());
}

// Layouts that other programs write, by the reference writers or their bytes: BMP info headers of version 5 and OS/2
// 1.x, a PNG with significant bits and a transparent grey, a CMYK JPEG, an ImageJ hyperstack with one page header, an
// OME image and an HDF5 image of big-endian voxels.
constexpr char const* bmpHeaders = R"py(
import struct, sys
import numpy as np
size = int(sys.argv[2])
y, x = np.mgrid[0:24, 0:32]
pixels = np.stack([x * 7 % 256, y * 11 % 256, (x + y) % 256], -1).astype(np.uint8)[::-1]
data = b"".join(row.tobytes() + bytes(-len(row.tobytes()) % 4) for row in pixels)
info = struct.pack("<IHHHH", 12, 32, 24, 1, 24) if size == 12 else struct.pack("<IiiHHIIiiII", size, 32, 24, 1, 24, 0, len(data), 2835, 2835, 0, 0) + bytes(size - 40)
offset = 14 + len(info)
open(sys.argv[1], "wb").write(struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset) + info + data)
)py";
constexpr char const* pngWithChunks = R"py(
import struct, sys, zlib
import numpy as np
from PIL import Image
y, x = np.mgrid[0:24, 0:32]
Image.fromarray((x * 100 + y * 7).astype(np.uint16), "I;16").save(sys.argv[1])
raw = open(sys.argv[1], "rb").read()
chunks = b"".join(struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data)) for kind, data in ((b"sBIT", b"\x0c"), (b"tRNS", b"\x00\x07")))
open(sys.argv[1], "wb").write(raw[:33] + chunks + raw[33:])
)py";
constexpr char const* cmykJpeg = R"py(
import sys
import numpy as np
from PIL import Image
y, x = np.mgrid[0:24, 0:32]
Image.fromarray(np.stack([x * 7, y * 9, x + y, x * y % 256], -1).astype(np.uint8), "CMYK").save(sys.argv[1])
)py";
constexpr char const* seriesTiff = R"py(
import sys
import numpy as np, tifffile
planes = (np.arange(3 * 2 * 4 * 20 * 24) % 251).astype(np.uint8)
if sys.argv[2] == "imagej":
    tifffile.imwrite(sys.argv[1], planes.reshape(3, 2, 4, 20, 24), imagej=True, truncate=True, metadata={"axes": "TZCYX", "spacing": 2.0, "unit": "um"})
else:
    tifffile.imwrite(sys.argv[1], planes.reshape(3, 2, 4, 20, 24), ome=True, metadata={"axes": "TZCYX"})
)py";
constexpr char const* bigEndianHdf5 = R"py(
import sys
import numpy as np, h5py
with h5py.File(sys.argv[1], "w") as out:
    image = out.create_group("ITKImage/0")
    image["Dimension"] = np.array([24, 20, 6], ">u8")
    image["Origin"], image["Spacing"], image["Directions"] = np.zeros(3, ">f8"), np.ones(3, ">f8"), np.eye(3).astype(">f8")
    image["VoxelType"] = "SCALAR"
    image.create_group("MetaData")
    image["VoxelData"] = (np.arange(6 * 20 * 24) * 7 % 3000 - 1000).reshape(6, 20, 24).astype(">i2")
)py";

struct Mutation
{
    std::string name;
    std::string bytes;
};

std::string hex(std::uint32_t value)
{
    return fmt::format("{:#x}", value);
}

/// The header lines of a text header, up to the empty line or binary data that ends it.
std::vector<std::size_t> textHeaderLineStarts(std::string const& bytes)
{
    std::vector<std::size_t> starts;
    std::size_t start = 0;
    while (start < bytes.size() && starts.size() < 40)
    {
        std::size_t const end = bytes.find('\n', start);
        if (end == std::string::npos || end == start)
            break;
        starts.push_back(start);
        start = end + 1;
    }
    return starts;
}

/// Fifty changed copies of `valid`, the same for the same seed.
std::vector<Mutation> mutations(std::string const& valid, SweepFormat const& format, std::uint32_t seed)
{
    std::mt19937 random(seed);
    auto pick = [&random](std::size_t count) { return std::size_t(random() % std::max<std::size_t>(count, 1)); };
    std::size_t const n = valid.size();
    std::vector<Mutation> out;

    for (std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(7), std::size_t(16), n / 8, n / 4, n / 2, 3 * n / 4, n - 16, n - 1})
        out.push_back({fmt::format("cut to {} bytes", size), valid.substr(0, std::min(size, n))});
    out.push_back({"64 KiB of zeros appended", valid + std::string(1 << 16, '\0')});
    out.push_back({"three bytes FF appended", valid + "\xFF\xFF\xFF"});

    std::uint32_t const extremes[] = {0, 1, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF, 65500, 1u << 20, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    if (format.header == HeaderKind::Text)
    {
        char const* values[] = {"0", "-1", "4294967297", "65535 65535 65535", "nan", "1e308", "", "x", "LIST", "/dev/zero", "%n%n%s 1 2 1", "-5 3 2 1"};
        auto const lines = textHeaderLineStarts(valid);
        for (int i = 0; i < 20; ++i)
        {
            std::size_t const start = lines[pick(lines.size())];
            std::size_t const end = valid.find('\n', start);
            std::string const line = valid.substr(start, end - start);
            std::size_t separator = line.find(": ");
            separator = separator == std::string::npos ? line.find(" = ") : separator;
            std::size_t const valueStart = separator == std::string::npos ? 0 : separator + 2;
            std::string const value = values[pick(std::size(values))];
            std::string bytes = valid;
            bytes.replace(start + valueStart, line.size() - valueStart, value);
            out.push_back({fmt::format("'{}' set to '{}'", line.substr(0, valueStart), value), bytes});
        }
    }
    else
    {
        for (int i = 0; i < 20; ++i)
        {
            std::size_t const offset = pick(std::min(n, format.headerSpan));
            std::uint32_t const value = extremes[pick(std::size(extremes))];
            int const width = 1 << pick(3);
            bool const little = format.header == HeaderKind::Binary && random() % 2;
            std::string bytes = valid;
            for (int b = 0; b < width && offset + std::size_t(b) < n; ++b)
                bytes[offset + std::size_t(b)] = char(value >> (8 * (little ? b : width - 1 - b)));
            if (format.header == HeaderKind::Png)
                TestSupport::refreshPngChecksums(bytes);
            out.push_back({fmt::format("{} bytes at {} set to {} ({})", width, offset, hex(value), little ? "LE" : "BE"), bytes});
        }
    }

    while (out.size() < 50)
    {
        std::string bytes = valid;
        int const flips = 1 + int(pick(8));
        std::string name = "bytes flipped at";
        for (int i = 0; i < flips; ++i)
        {
            std::size_t const offset = pick(n);
            bytes[offset] = char(bytes[offset] ^ char(1 + pick(255)));
            name += " " + std::to_string(offset);
        }
        // Half of the PNG copies keep valid checksums, so that the damage reaches the image data.
        if (format.header == HeaderKind::Png && out.size() % 2)
            TestSupport::refreshPngChecksums(bytes);
        out.push_back({name, bytes});
    }
    return out;
}

/// Reads `path` in a child as `annotate` and the export do; the child's answer is the number of image sets read and
/// the growth of its peak resident memory.
Process::ContainedOutcome readContained(QString const& path)
{
    return Process::runContained(
        [&path]() -> std::string {
            // A safety net far above the budget, so that a fault cannot take the machine's memory.
            rlim_t const room = Platform::processStatusBytes("VmSize") + (rlim_t(4) << 30);
            rlimit const limit{room, room};
            ::setrlimit(RLIMIT_AS, &limit);
            std::uint64_t const before = Platform::processStatusBytes("VmHWM");
            std::size_t const sets = IO::loadSharedImageSetsFromPath(path, nullptr, nullptr).size();
            return fmt::format("{} {}", sets, Platform::processStatusBytes("VmHWM") - before);
        },
        caseTimeoutMs, std::uint64_t(4) << 30);
}

class HostileFileSweep : public ::testing::TestWithParam<SweepFormat>
{
protected:
    static void SetUpTestSuite()
    {
        IO::registerIoAlgorithms();
        Dicom::registerDicomIoAlgorithms();
    }

    void SetUp() override
    {
        ASSERT_TRUE(GlobalSettings::init("OmbrelixTests", "HostileFileSweep"));
        ASSERT_TRUE(GlobalSettings::storeValue<int>(ImageSizeLimit::settingKey, imageLimitMiB));
    }
    void TearDown() override { GlobalSettings::storeValue<int>(ImageSizeLimit::settingKey, 0); }

    /// The valid file of the format, written into the test's folder; empty when it cannot be had.
    std::string validFile(SweepFormat const& format)
    {
        std::string const path = m_dir.filePath(QString("valid.") + format.extension).toStdString();
        if (format.python)
        {
            QStringList arguments{QString::fromStdString(path)};
            if (std::string(format.layout).find(' ') != std::string::npos)
                arguments << QString(format.layout).section(' ', 1);
            return TestSupport::runPython(format.python, arguments).exitCode == 0 ? path : std::string();
        }
        if (!format.writer)
        {
            QString const source = "/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm";
            return QFile::copy(source, QString::fromStdString(path)) ? path : std::string();
        }
        std::unique_ptr<MemImage> image;
        if (format.volume)
        {
            auto volume = std::make_unique<TypedImage<std::int16_t>>(Eigen::Vector3i(24, 20, 6));
            for (std::size_t i = 0; i < volume->elementCount(); ++i)
                (*volume)[i] = std::int16_t(i * 7 % 3000 - 1000);
            image = std::move(volume);
        }
        else
        {
            auto picture = std::make_unique<TypedImage<std::uint8_t>>(Eigen::Vector3i(32, 24, 1));
            for (std::size_t i = 0; i < picture->elementCount(); ++i)
                (*picture)[i] = std::uint8_t(i * 13 % 251);
            image = std::move(picture);
        }
        SharedImageSet images(std::move(image));
        auto writer = FactoryRegistry::get().instantiateIoAlgorithm(format.writer, DataList{&images});
        if (!writer)
            return {};
        writer->setLocation(path);
        writer->compute();
        return writer->status() == Algorithm::Success ? path : std::string();
    }

    QTemporaryDir m_dir;
};

}    // namespace

TEST_P(HostileFileSweep, EveryChangedFileIsReadOrRefusedWithinTimeAndMemory)
{
    SweepFormat const& format = GetParam();
    std::string const valid = validFile(format);
    if (valid.empty() && !format.writer && !format.python)
        GTEST_SKIP() << "pydicom's test data is missing (scripts/setup installs python3-pydicom)";
    ASSERT_FALSE(valid.empty());
    auto const control = readContained(QString::fromStdString(valid));
    ASSERT_TRUE(control.returned() && control.text.rfind("1 ", 0) == 0) << "the valid file: " << control.text;

    std::string const bytes = TestSupport::readBytes(valid);
    std::uint32_t const seed = TestSupport::crc32(format.extension, std::strlen(format.extension));
    std::vector<std::string> faults;
    int index = 0;
    for (Mutation const& mutation : mutations(bytes, format, seed))
    {
        // Beside the valid file, so that a detached header still finds its data file.
        std::string const path = m_dir.filePath(QString("case%1.%2").arg(index++).arg(format.extension)).toStdString();
        TestSupport::writeBytes(path, mutation.bytes);
        auto const outcome = readContained(QString::fromStdString(path));
        std::string fault;
        using Ending = Process::ContainedOutcome::Ending;
        if (outcome.ending == Ending::Signaled)
            fault = fmt::format("ended by signal {}", outcome.code);
        else if (outcome.ending == Ending::TimedOut)
            fault = "blocked";
        else if (outcome.ending != Ending::Returned)
            fault = fmt::format("ended ({}): {}", outcome.code, outcome.text);
        else
        {
            std::istringstream answer(outcome.text);
            std::size_t sets = 0;
            std::uint64_t growth = 0;
            answer >> sets >> growth;
            if (growth > memoryBudget)
                fault = fmt::format("took {} MiB", growth >> 20);
        }
        if (!fault.empty())
            faults.push_back(fmt::format("{} ({}): {}", path, mutation.name, fault));
        else
            QFile::remove(QString::fromStdString(path));
    }
    EXPECT_TRUE(faults.empty()) << faults.size() << " of the changed files:\n" << String::join(faults, "\n");
}

INSTANTIATE_TEST_SUITE_P(, HostileFileSweep,
                         ::testing::Values(SweepFormat{"png", "IO.ImageIo", false, HeaderKind::Png, 64},
                                           SweepFormat{"jpg", "IO.ImageIo", false, HeaderKind::Binary, 700},
                                           SweepFormat{"bmp", "IO.ImageIo", false, HeaderKind::Binary, 54},
                                           SweepFormat{"tif", "IO.ImageIo", false, HeaderKind::Binary, 400},
                                           SweepFormat{"nii", "IO.NiftiIo", true, HeaderKind::Binary, 352},
                                           SweepFormat{"nii.gz", "IO.NiftiIo", true, HeaderKind::Binary, 64},
                                           SweepFormat{"nrrd", "IO.NrrdIo", true, HeaderKind::Text, 0},
                                           SweepFormat{"nhdr", "IO.NrrdIo", true, HeaderKind::Text, 0},
                                           SweepFormat{"mha", "IO.MetaImageIo", true, HeaderKind::Text, 0},
                                           SweepFormat{"mhd", "IO.MetaImageIo", true, HeaderKind::Text, 0},
                                           SweepFormat{"h5", "IO.HDF5Io", true, HeaderKind::Binary, 4096},
                                           SweepFormat{"oxf", "IO.OmbrelixFileIo", true, HeaderKind::Binary, 512},
                                           SweepFormat{"dcm", nullptr, true, HeaderKind::Binary, 1024},
                                           SweepFormat{"bmp", nullptr, false, HeaderKind::Binary, 138, "header 124", bmpHeaders},
                                           SweepFormat{"bmp", nullptr, false, HeaderKind::Binary, 26, "header 12", bmpHeaders},
                                           SweepFormat{"png", nullptr, false, HeaderKind::Png, 80, "sBIT-tRNS", pngWithChunks},
                                           SweepFormat{"jpg", nullptr, false, HeaderKind::Binary, 700, "CMYK", cmykJpeg},
                                           SweepFormat{"tif", nullptr, true, HeaderKind::Binary, 400, "series imagej", seriesTiff},
                                           SweepFormat{"tif", nullptr, true, HeaderKind::Binary, 2048, "series ome", seriesTiff},
                                           SweepFormat{"h5", nullptr, true, HeaderKind::Binary, 4096, "big-endian", bigEndianHdf5}),
                         [](::testing::TestParamInfo<SweepFormat> const& info) {
                             std::string name = info.param.extension + (info.param.layout ? std::string("_") + info.param.layout : std::string());
                             for (char& c : name)
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

}    // namespace Ombrelix
