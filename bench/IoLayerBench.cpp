// Loading and thumbnailing CT-like datasets of 512 x 512 x 200 voxels kept as gzip-compressed NIfTI: the IO layer
// (IO::loadSharedImageSetFromPath through a reader kept idle, then IO::generateThumbnail at 400 pixels) against the
// same decode in this process and through a new reader per file, the three ways taken in turn round after round
// (`alternateLoads`), and against what a user would otherwise run: ITK's NIfTI reader called directly plus a numpy
// thumbnail of the same kind (bench/numpy_thumbnail.py, through the system Python). Prints the time per dataset and
// the ratios. OMBRELIX_BENCH_DATASETS sets the number of datasets (default 4; each is about 100 MB in memory and is
// written once before the timings), OMBRELIX_BENCH_ROUNDS the rounds (default 4, after one left out) and
// OMBRELIX_BENCH_PAUSE_MS the pause before each load (default 1000).
#include "bench/ComparisonTable.h"
#include "bench/OmbrelixFileBenchItk.h"
#include "files/PathLoading.h"
#include "files/Thumbnails.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/IoAlgorithmRegistration.h"
#include "sdk/io/RasterFile.h"
#include "sdk/io/RasterFileJob.h"
#include "sdk/io/ReaderProcess.h"
#include "bench/ReferenceScript.h"

#include <benchmark/benchmark.h>

#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace Ombrelix;

namespace {

constexpr int width = 512;
constexpr int height = 512;
constexpr int slices = 200;

/// Air, an elliptic body of soft tissue with two lungs and a spine whose size changes along z, and noise.
std::vector<std::int16_t> ctVolume(std::uint32_t seed)
{
    std::vector<std::int16_t> voxels(std::size_t(width) * height * slices);
    std::uint32_t state = seed;
    auto noise = [&] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return int(state % 41) - 20;
    };
    auto inside = [](double x, double y, double cx, double cy, double rx, double ry) {
        return (x - cx) * (x - cx) / (rx * rx) + (y - cy) * (y - cy) / (ry * ry) <= 1.0;
    };
    for (int z = 0; z < slices; ++z)
    {
        double const grow = 1.0 + 0.2 * std::sin(z * 0.03);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                int value = -1000;
                if (inside(x, y, 256, 256, 220, 160))
                    value = 40;
                if (inside(x, y, 180, 240, 60 * grow, 90 * grow) || inside(x, y, 332, 240, 60 * grow, 90 * grow))
                    value = -850;
                if (inside(x, y, 256, 360, 25, 22))
                    value = 600;
                voxels[std::size_t(x) + std::size_t(width) * (std::size_t(y) + std::size_t(height) * std::size_t(z))] = std::int16_t(value + noise());
            }
    }
    return voxels;
}

struct Timings
{
    double oursThumbnailOnly = 0.0;
    double itkPerDataset = 0.0;
};

Timings timings;
std::vector<std::string> datasets;

double seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// The image of a decoded file, taking over its voxels as the IO algorithms do.
std::unique_ptr<SharedImageSet> imageOf(IO::RasterHeader const& header, RawBuffer voxels, std::size_t offset = 0)
{
    ImageDescriptor descriptor(header.pixelType, Eigen::Vector3i(int(header.size[0]), int(header.size[1]), int(header.size[2])), header.channels);
    descriptor.setSpacing(Eigen::Vector3d(header.spacing[0], header.spacing[1], header.spacing[2]), true);
    auto image = MemImage::adopt(descriptor, std::move(voxels), offset);
    return image ? std::make_unique<SharedImageSet>(std::move(image)) : nullptr;
}

/// The three ways a dataset is loaded and thumbnailed.
enum class Way
{
    /// The IO layer, as the application loads: through a reader kept idle, started ahead.
    KeptReader,
    /// The file decoded in this process, as before the reader process: the voxels of the gzip stream inflated into a
    /// block the image takes over.
    InProcess,
    /// The IO layer's decode with a reader process started for the file (no reader kept idle).
    NewReader,
};
constexpr std::array ways{Way::KeptReader, Way::InProcess, Way::NewReader};

/// Loads and thumbnails `path` one way; the thumbnail, null when it failed.
std::unique_ptr<QImage> loadAndThumbnail(Way way, std::string const& path)
{
    std::unique_ptr<SharedImageSet> image;
    if (way == Way::KeptReader)
        image = IO::loadSharedImageSetFromPath(QString::fromStdString(path), QString(), nullptr, nullptr);
    else if (way == Way::InProcess)
    {
        auto reader = IO::RasterFileReader::open(IO::RasterFileFormat::Nifti, path);
        auto inBlock = reader ? (*reader)->readInBlock() : std::nullopt;
        if (reader && !inBlock)    // not compressed: read into a block of its own
        {
            IO::RasterHeader const& header = (*reader)->header();
            inBlock = IO::VoxelsInBlock{RawBuffer(header.frames * header.frameBytes()), 0};
            if (!(*reader)->read(inBlock->block.data()))
                inBlock.reset();
        }
        if (inBlock)
            image = imageOf((*reader)->header(), std::move(inBlock->block), inBlock->offset);
    }
    else
    {
        IO::ReaderProcess reader;
        auto decoded = IO::decodeRasterFile(IO::RasterFileFormat::Nifti, path, &reader);
        if (decoded)
            image = imageOf(decoded->header, decoded->voxels.map(), decoded->offset);
    }
    auto thumbnail = image ? IO::generateThumbnail(*image, 400) : nullptr;
    return thumbnail && thumbnail->width() == 400 ? std::move(thumbnail) : nullptr;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    std::size_t const middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

/// Each way's median time per dataset over `rounds` rounds (a round: every dataset loaded each way, the ways in an
/// order that turns from round to round), after a first round left out: the three ways meet the same machine, caches
/// and heap, rather than the first taking what the others find ready. A pause stands before every load, as between
/// a user's loads; in it the readers given back are replaced, as the application replaces them between loads.
std::array<double, ways.size()> alternateLoads(int rounds, int pauseMs)
{
    std::array<std::vector<double>, ways.size()> perRound;
    for (int round = 0; round <= rounds; ++round)
    {
        std::array<double, ways.size()> spent{};
        for (std::size_t turn = 0; turn < ways.size(); ++turn)
        {
            std::size_t const way = (turn + std::size_t(round)) % ways.size();
            for (std::string const& path : datasets)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
                auto const start = std::chrono::steady_clock::now();
                if (!loadAndThumbnail(ways[way], path))
                {
                    std::fprintf(stderr, "loading '%s' failed\n", path.c_str());
                    std::exit(1);
                }
                spent[way] += seconds(start);
            }
        }
        if (round == 0)
            continue;
        std::printf("round %d per dataset: kept reader %.1f ms, in process %.1f ms, new reader %.1f ms\n", round,
                    1000 * spent[0] / double(datasets.size()), 1000 * spent[1] / double(datasets.size()), 1000 * spent[2] / double(datasets.size()));
        for (std::size_t way = 0; way < ways.size(); ++way)
            perRound[way].push_back(spent[way] / double(datasets.size()));
    }
    return {median(perRound[0]), median(perRound[1]), median(perRound[2])};
}

void oursThumbnailOnly(benchmark::State& state)
{
    auto image = IO::loadSharedImageSetFromPath(QString::fromStdString(datasets.front()), QString(), nullptr, nullptr);
    double total = 0.0;
    std::size_t count = 0;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(IO::generateThumbnail(*image, 400));
        total += seconds(start);
        ++count;
    }
    timings.oursThumbnailOnly = total / double(count);
}

void itkRead(benchmark::State& state)
{
    double total = 0.0;
    std::size_t count = 0;
    for (auto _ : state)
        for (std::string const& path : datasets)
        {
            auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(Bench::readNifti<std::int16_t>(path));
            total += seconds(start);
            ++count;
        }
    timings.itkPerDataset = total / double(count);
    state.counters["ms_per_dataset"] = 1000.0 * timings.itkPerDataset;
}

/// The numpy script's mean seconds per thumbnail; negative when it could not run.
double numpyThumbnail()
{
    std::vector<std::string> arguments = {BenchReference::scriptBeside(__FILE__, "numpy_thumbnail.py")};
    arguments.insert(arguments.end(), datasets.begin(), datasets.end());
    return BenchReference::pythonSeconds(arguments, -1.0);
}

}    // namespace

int main(int argc, char** argv)
{
    IO::registerIoAlgorithms();
    // As the application does when it starts: the readers are ready by the time the files are written.
    IO::startIdleReaders();
    char const* requested = std::getenv("OMBRELIX_BENCH_DATASETS");
    int const count = requested ? std::max(1, std::atoi(requested)) : 4;
    // OMBRELIX_BENCH_EXTENSION=nii: uncompressed files.
    char const* chosenExtension = std::getenv("OMBRELIX_BENCH_EXTENSION");
    std::string const extension = chosenExtension ? chosenExtension : "nii.gz";
    QTemporaryDir folder;
    std::printf("writing %d datasets of %d x %d x %d int16 voxels as .%s ...\n", count, width, height, slices, extension.c_str());
    for (int i = 0; i < count; ++i)
    {
        std::string const path = (folder.path() + QString("/ct%1.").arg(i) + QString::fromStdString(extension)).toStdString();
        Bench::writeNiftiGz(path, ctVolume(std::uint32_t(i + 1)).data(), {width, height, slices});
        datasets.push_back(path);
    }

    // What the writing left for the disk is written now, not in the timings that follow.
    ::sync();

    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("IO layer: thumbnail 400 only", oursThumbnailOnly)->Iterations(20)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ITK NIfTI read", itkRead)->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    char const* requestedRounds = std::getenv("OMBRELIX_BENCH_ROUNDS");
    int const rounds = requestedRounds ? std::max(1, std::atoi(requestedRounds)) : 4;
    char const* requestedPause = std::getenv("OMBRELIX_BENCH_PAUSE_MS");
    int const pauseMs = requestedPause ? std::max(0, std::atoi(requestedPause)) : 1000;
    std::printf("\n%d rounds, each way in turn, a pause of %d ms before each load:\n", rounds, pauseMs);
    auto const [kept, inProcess, newReader] = alternateLoads(rounds, pauseMs);

    double const numpy = numpyThumbnail();
    std::printf("\nper dataset (%d datasets of 512 x 512 x 200, .%s):\n", count, extension.c_str());
    std::printf("  IO layer load + thumbnail    %9.1f ms (median of the rounds; thumbnail alone %.2f ms)\n", 1000 * kept,
                1000 * timings.oursThumbnailOnly);
    std::printf("  ITK read                     %9.1f ms\n", 1000 * timings.itkPerDataset);
    std::printf("  decoded in process (before)  %9.1f ms (reader process / in process: %.3f)\n", 1000 * inProcess, kept / inProcess);
    std::printf("  a new reader per dataset     %9.1f ms (/ in process: %.3f)\n", 1000 * newReader, newReader / inProcess);
    BenchComparison::row("load and thumbnail of a 512 x 512 x 200 int16 ." + extension + ", reader process", "the same decoded in process", kept,
                         inProcess);
    BenchComparison::row("the same with a new reader process per dataset", "the same decoded in process", newReader, inProcess);
    if (numpy < 0.0)
    {
        std::printf("  numpy thumbnail              (could not run /usr/bin/python3 with nibabel and numpy)\n");
        return 0;
    }
    double const reference = timings.itkPerDataset + numpy;
    std::printf("  numpy thumbnail              %9.2f ms\n", 1000 * numpy);
    std::printf("  ITK read + numpy thumbnail   %9.1f ms\n", 1000 * reference);
    std::printf("ratio (reference time / ours; above 1 means the IO layer is faster): %.2fx\n", reference / kept);
    BenchComparison::row("load and thumbnail of a 512 x 512 x 200 int16 ." + extension, "ITK's reader and a numpy thumbnail", kept, reference);
    return 0;
}
