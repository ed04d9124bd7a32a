// A dataset's thumbnail as a save makes it on the window's thread: 400 pixels on the longer side of the middle slice
// of a small volume (64 x 64 x 8, upsampled) and of a CT (512 x 512 x 200), against what a user would otherwise run,
// nibabel and scipy's map_coordinates of order 1 with numpy's quantiles (thumbnail_scipy.py, timed in its process).
#include "bench/ComparisonTable.h"
#include "bench/ManualTiming.h"
#include "bench/ReferenceScript.h"
#include "bench/SyntheticCt.h"
#include "files/Thumbnails.h"

#include <QImage>
#include <QTemporaryFile>

#include <benchmark/benchmark.h>

using namespace Ombrelix;

namespace {

/// Our mean time for the volume's thumbnail against the reference's, each in milliseconds, as counters and a row.
void thumbnailAgainstScipy(benchmark::State& state, Eigen::Vector3i const& size, Eigen::Vector3d const& spacing, char const* work)
{
    auto const volume = BenchProjects::syntheticCt(size, spacing, 7);
    double const oursMs = BenchTiming::meanMilliseconds(state, [&] {
        std::unique_ptr<QImage> thumbnail = IO::generateThumbnail(*volume.image, 400);
        if (!thumbnail || std::max(thumbnail->width(), thumbnail->height()) != 400)
            state.SkipWithError("no thumbnail of 400 pixels");
        benchmark::DoNotOptimize(thumbnail);
    });

    QTemporaryFile voxels;
    MemImage const& frame = *volume.image->mem(0);
    if (!voxels.open() || voxels.write(static_cast<char const*>(frame.data()), qint64(frame.byteSize())) != qint64(frame.byteSize()) || !voxels.flush())
        return state.SkipWithError("the voxels could not be written for the reference");
    double const scipyMs =
        1000.0 * BenchReference::pythonSeconds({BenchReference::scriptBeside(__FILE__, "thumbnail_scipy.py"), voxels.fileName().toStdString(),
                                                std::to_string(size.x()), std::to_string(size.y()), std::to_string(size.z()),
                                                std::to_string(spacing.x()), std::to_string(spacing.y())},
                                               0.0);
    state.counters["scipy_ms"] = scipyMs;
    state.counters["ratio_to_scipy"] = scipyMs > 0.0 ? oursMs / scipyMs : 0.0;
    BenchComparison::row(work, "nibabel + scipy map_coordinates(order=1)", oursMs / 1e3, scipyMs / 1e3);
}

void smallVolume(benchmark::State& state)
{
    thumbnailAgainstScipy(state, {64, 64, 8}, {1.0, 1.0, 2.5}, "400 px thumbnail of a 64 x 64 x 8 volume");
}

void ctVolume(benchmark::State& state)
{
    thumbnailAgainstScipy(state, {512, 512, 200}, {0.7, 0.7, 1.5}, "400 px thumbnail of a 512 x 512 x 200 volume");
}

}    // namespace

BENCHMARK(smallVolume)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(ctVolume)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

BENCHMARK_MAIN();
