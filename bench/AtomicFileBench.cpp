// The cost of durable writes (a new file beside the target, synced, renamed over it, the folder synced) against the
// plain QFile write a Qt application would otherwise do, for a 78 MB label map and for 1,000 small files such as
// annotation files; and the cost of writing an image through ITK in a child process that contains what the image
// libraries do on a full disk, read back and checked, against ITK writing the same file directly.
// The files go to a folder in the working directory, so that the sync reaches the disk a project would live on.
#include "bench/ComparisonTable.h"
#include "bench/OmbrelixFileBenchItk.h"
#include "bench/RecordingReporter.h"
#include "sdk/core/AtomicFile.h"
#include "sdk/io/RasterFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace Ombrelix;

namespace {

constexpr std::array<int, 3> labelMapSize{512, 512, 300};
constexpr int smallFileCount = 1000;
constexpr std::size_t smallFileBytes = 2048;

/// A label map of 78.6 MB: a few blocks of labels in a background of zeros, as an annotated CT volume holds.
std::vector<std::uint8_t> const& labelMap()
{
    static std::vector<std::uint8_t> const voxels = [] {
        std::size_t const count = static_cast<std::size_t>(labelMapSize[0]) * labelMapSize[1] * labelMapSize[2];
        std::vector<std::uint8_t> bytes(count, 0);
        for (int z = 50; z < 250; ++z)
            for (int y = 100; y < 400; ++y)
                for (int x = 150; x < 350; ++x)
                    bytes[(std::size_t(z) * labelMapSize[1] + y) * labelMapSize[0] + x] = std::uint8_t(1 + (x / 50 + y / 60 + z / 40) % 5);
        return bytes;
    }();
    return voxels;
}

QString benchFolder()
{
    static QTemporaryDir folder(QDir::currentPath() + "/atomic-file-bench-XXXXXX");
    return folder.path();
}

void qfileWrite(std::string const& path, char const* data, std::size_t size)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data, qint64(size)) != qint64(size))
        throw std::runtime_error("QFile write failed");
}

void atomicWrite(std::string const& path, char const* data, std::size_t size)
{
    if (auto written = Filesystem::writeFileAtomically(path, std::string_view(data, size)); !written)
        throw std::runtime_error(written.error());
}

template <void (*write)(std::string const&, char const*, std::size_t)>
void labelMapWrite(benchmark::State& state)
{
    auto const& voxels = labelMap();
    std::string const path = (benchFolder() + "/labels.raw").toStdString();
    for (auto _ : state)
        write(path, reinterpret_cast<char const*>(voxels.data()), voxels.size());
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(voxels.size()));
}

template <void (*write)(std::string const&, char const*, std::size_t)>
void smallFilesWrite(benchmark::State& state)
{
    std::string const content(smallFileBytes, 'a');
    QDir().mkpath(benchFolder() + "/small");
    for (auto _ : state)
        for (int i = 0; i < smallFileCount; ++i)
            write((benchFolder() + "/small/" + QString::number(i) + ".txt").toStdString(), content.data(), content.size());
    state.SetItemsProcessed(std::int64_t(state.iterations()) * smallFileCount);
}

void containedNiftiWrite(benchmark::State& state)
{
    IO::RasterHeader header;
    header.size = {std::size_t(labelMapSize[0]), std::size_t(labelMapSize[1]), std::size_t(labelMapSize[2])};
    std::string const path = (benchFolder() + "/contained.nii.gz").toStdString();
    for (auto _ : state)
        if (auto written = IO::writeRasterFile(IO::RasterFileFormat::Nifti, path, header, labelMap().data()); !written)
            state.SkipWithError(written.error().c_str());
}

void itkNiftiWrite(benchmark::State& state)
{
    std::string const path = (benchFolder() + "/direct.nii.gz").toStdString();
    for (auto _ : state)
        Bench::writeNiftiGz(path, labelMap().data(), labelMapSize);
}

}    // namespace

BENCHMARK(labelMapWrite<atomicWrite>)->Name("atomic 78 MB")->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(labelMapWrite<qfileWrite>)->Name("QFile 78 MB")->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(smallFilesWrite<atomicWrite>)->Name("atomic 1000 small")->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(smallFilesWrite<qfileWrite>)->Name("QFile 1000 small")->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(containedNiftiWrite)->Name("contained nii.gz 78 MB")->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(itkNiftiWrite)->Name("ITK nii.gz 78 MB")->Iterations(2)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](char const* ours, char const* reference) { return reporter.seconds(ours) / reporter.seconds(reference); };
    std::printf("\n%-28s %10s\n", "durable write vs reference", "time ratio");
    std::printf("%-28s %9.2fx\n", "78 MB label map vs QFile", ratio("atomic 78 MB", "QFile 78 MB"));
    std::printf("%-28s %9.2fx\n", "1000 small files vs QFile", ratio("atomic 1000 small", "QFile 1000 small"));
    std::printf("%-28s %9.2fx\n", "contained nii.gz vs ITK", ratio("contained nii.gz 78 MB", "ITK nii.gz 78 MB"));
    std::printf("(ratios: our time divided by the reference's; above 1 means the durable write costs more)\n");
    BenchComparison::row("durable write of a 78 MB label map", "QFile", reporter.seconds("atomic 78 MB"), reporter.seconds("QFile 78 MB"));
    BenchComparison::row("durable writes of 1000 small files", "QFile", reporter.seconds("atomic 1000 small"), reporter.seconds("QFile 1000 small"));
    BenchComparison::row("durable nii.gz write, 78 MB", "ITK writing directly", reporter.seconds("contained nii.gz 78 MB"),
                         reporter.seconds("ITK nii.gz 78 MB"));
    benchmark::Shutdown();
    return 0;
}
