// Peak resident memory while small files that declare many large images are refused: an .oxf of eight frames and
// one of four image sets of 400 MiB each against a limit of 1 GiB, and DICOM objects of 31 frames of 2048 x 2048
// 16-bit (RLE and deflated, a few megabytes on disk) against a limit of 128 MiB. Ours is the growth of the process's
// peak resident set while the file is read and refused, the reference the memory its images declare: the ratio
// tells how little of it was taken. Then 4D NIfTI, NRRD and MetaImage files of eight frames of 32 MiB that fit (limit
// 1 GiB), loaded as the application loads a file: their peak growth against the bytes they declare says how many
// copies of its voxels a load holds at once, which the limit charges before decoding. Needs Linux's /proc and the
// system Python with pydicom.
#include "bench/ComparisonTable.h"
#include "bench/ReferenceScript.h"
#include "sdk/algorithm/FileLoader.h"
#include "sdk/core/Filesystem.h"
#include "sdk/core/GlobalSettings.h"
#include "sdk/core/ProcessStatus.h"
#include "sdk/dicom/DicomIoAlgorithm.h"
#include "sdk/dicom/DicomLoader.h"
#include "sdk/image/DataList.h"
#include "sdk/image/ImageSizeLimit.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/IoAlgorithmRegistration.h"
#include "sdk/io/OmbrelixFile.h"
#include "sdk/io/RasterFile.h"
#include "tests/support/ResidentMemory.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace Ombrelix;

namespace {

constexpr std::uint64_t mib = std::uint64_t(1) << 20;

/// `sets` image sets of `frames` frames of 400 MiB of zeros each, as an .oxf file of a few hundred kilobytes.
bool writeZeros(std::string const& path, int sets, int frames)
{
    std::vector<std::unique_ptr<SharedImageSet>> images;
    DataList list;
    for (int set = 0; set < sets; ++set)
    {
        images.push_back(std::make_unique<SharedImageSet>());
        for (int frame = 0; frame < frames; ++frame)
            images.back()->add(std::make_unique<TypedImage<std::uint8_t>>(Eigen::Vector3i(1024, 1024, 400)));
        list.add(images.back().get());
    }
    OmbrelixFile file(path);
    file.setCompressionOptions(1, 1, 0, 256);
    return bool(file.save(list));
}

/// A 4D image of `frames` frames of 256 x 256 x 128 of 32-bit floats holding a ramp (so that compression keeps them
/// large on disk), in the format of the file name's extension.
bool writeFourDimensional(IO::RasterFileFormat format, std::string const& path, std::size_t frames)
{
    IO::RasterHeader header;
    header.size = {256, 256, 128};
    header.frames = frames;
    header.pixelType = PixelType::Float;
    std::vector<float> voxels(header.frames * header.frameBytes() / sizeof(float));
    for (std::size_t i = 0; i < voxels.size(); ++i)
        voxels[i] = float(i % 4099);
    return bool(IO::writeRasterFile(format, path, header, voxels.data()));
}

bool writeDicom(QString const& kind, QString const& folder)
{
    QProcess python;
    python.start("/usr/bin/python3",
                 {BenchReference::sourceFolder() + "/tests/sdk/dicom/dicom_fixtures.py", "frames", kind, folder, "31", "2048"});
    return python.waitForFinished(600000) && python.exitCode() == 0;
}

/// The growth of the peak resident set while `read` runs, in bytes; whether it refused is checked.
double peakGrowth(std::function<bool()> const& read, bool& refused)
{
    std::size_t const before = Platform::processStatusBytes("VmRSS");
    TestSupport::resetResidentPeak();
    refused = read();
    std::size_t const peak = Platform::processStatusBytes("VmHWM");
    return double(peak > before ? peak - before : 0);
}

void report(std::string const& what, double declaredBytes, std::function<bool()> const& read)
{
    bool refused = false;
    double const growth = peakGrowth(read, refused);
    std::printf("%s: %s, peak grew by %.1f MiB of %.0f MiB declared\n", what.c_str(), refused ? "refused" : "NOT REFUSED", growth / mib,
                declaredBytes / mib);
    BenchComparison::row("refusing " + what + ": peak resident growth (GiB)", "the images it declares", growth / double(1 << 30),
                         declaredBytes / double(1 << 30));
}

}    // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    GlobalSettings::init("OmbrelixBench", "FileMemory");
    Dicom::registerDicomIoAlgorithms();

    std::string const frames = home.filePath("frames.oxf").toStdString();
    std::string const sets = home.filePath("sets.oxf").toStdString();
    if (!writeZeros(frames, 1, 8) || !writeZeros(sets, 4, 1))
        return 1;
    QString const rle = home.filePath("rle");
    QString const deflated = home.filePath("deflated");
    if (!QDir().mkpath(rle) || !QDir().mkpath(deflated) || !writeDicom("rle", rle) || !writeDicom("deflated", deflated))
        return 1;

    GlobalSettings::storeValue<int>(ImageSizeLimit::settingKey, 1024);
    auto const oxfRefused = [](std::string const& path) { return [path] { return !OmbrelixFile(path).load(); }; };
    report(".oxf of 8 frames of 400 MiB (limit 1 GiB)", 8.0 * 400 * mib, oxfRefused(frames));
    report(".oxf of 4 image sets of 400 MiB (limit 1 GiB)", 4.0 * 400 * mib, oxfRefused(sets));

    GlobalSettings::storeValue<int>(ImageSizeLimit::settingKey, 128);
    auto const dicomRefused = [](QString const& folder) {
        return [folder] {
            Dicom::DicomLoader loader(folder.toStdString());
            auto const images = loader.loadImages();
            return images && images->empty();
        };
    };
    double const dicomBytes = 31.0 * 2048 * 2048 * 2;
    report("DICOM RLE of 31 frames of 2048 x 2048 x 16 bits (limit 128 MiB)", dicomBytes, dicomRefused(rle));
    report("deflated DICOM of 31 frames of 2048 x 2048 x 16 bits (limit 128 MiB)", dicomBytes, dicomRefused(deflated));

    IO::registerIoAlgorithms();
    GlobalSettings::storeValue<int>(ImageSizeLimit::settingKey, 1024);
    auto const loaded = [](std::string const& path) {
        return [path] {
            IO::FileLoader loader;
            auto const images = loader.load(Filesystem::Path(path));
            return loader.status() != Algorithm::Success || images.empty();
        };
    };
    double const fourDimensionalBytes = 8.0 * 32 * mib;
    struct FourDimensional
    {
        char const* name;
        IO::RasterFileFormat format;
    };
    for (auto const& [name, format] : {FourDimensional{"nii", IO::RasterFileFormat::Nifti}, FourDimensional{"nii.gz", IO::RasterFileFormat::Nifti},
                                       FourDimensional{"nrrd", IO::RasterFileFormat::Nrrd}, FourDimensional{"mha", IO::RasterFileFormat::MetaImage}})
    {
        std::string const path = home.filePath(QString("frames.") + name).toStdString();
        if (!writeFourDimensional(format, path, 8))
            return 1;
        bool refused = false;
        double const growth = peakGrowth(loaded(path), refused);
        std::printf("loading a 4D .%s of 8 frames of 32 MiB: %s, peak grew by %.1f MiB of %.0f MiB declared\n", name, refused ? "REFUSED" : "loaded",
                    growth / mib, fourDimensionalBytes / mib);
        BenchComparison::row(std::string("loading a 4D .") + name + " of 8 frames of 32 MiB: peak resident growth (GiB)", "the voxels it declares",
                             growth / double(1 << 30), fourDimensionalBytes / double(1 << 30));
    }
    return 0;
}
