// The connected-components analysis of a 512 x 512 x 300 label map of five labels with noise against ITK's
// ScalarConnectedComponentImageFilter + RelabelComponentImageFilter called directly and scipy.ndimage.label
// (connected_components_scipy.py); the slice interpolation of a 512 x 512 x 300 label drawn on five slices against the
// same method written with scipy (tests/sdk/seg/interpolation_reference.py).
#include "bench/ComparisonTable.h"
#include "bench/ConnectedComponentsBenchItk.h"
#include "bench/ReferenceScript.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/LabelMapInterpolationAlgorithm.h"
#include "segmentation/ConnectedComponents.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <random>

using namespace Ombrelix;

namespace {

// Voxels along x, y and z: 78,643,200 in all, one byte each in the raw files. The order matters
// where it reaches the scripts, because one takes x, y, z and the other z, y, x.
Eigen::Vector3i const size(512, 512, 300);

/// Five labels in nested boxes, 0.5 % of the voxels set to a random label; and a label drawn on five axial slices.
struct Volumes
{
    Volumes()
    {
        labels = std::make_unique<ComponentImage>(size);
        // The fixed seed gives each run of the program the same noise, so times from different
        // runs measure the same work.
        std::mt19937 random(7);
        // One draw in 200 is 0, which makes the 0.5 %. The replacement may be 0 or the label
        // already there, so slightly fewer voxels really change.
        std::uniform_int_distribution<int> percent(0, 199), value(0, 5);
        for (int z = 0; z < size.z(); ++z)
            for (int y = 0; y < size.y(); ++y)
                for (int x = 0; x < size.x(); ++x)
                {
                    int label = 0;
                    // Each box is smaller than the one before and the last match wins, so inner
                    // labels overwrite outer ones. Label 1 needs |x - 256| < 200 and |z - 150| <
                    // 115, label 5 only < 40 and < 15.
                    for (int l = 1; l <= 5; ++l)
                        if (std::abs(x - 256) < 240 - 40 * l && std::abs(y - 256) < 240 - 40 * l && std::abs(z - 150) < 140 - 25 * l)
                            label = l;
                    (*labels)[labels->index(x, y, z)] = std::uint8_t(percent(random) == 0 ? value(random) : label);
                }
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before a script opens it.
        std::ofstream(path("labels.raw"), std::ios::binary).write(static_cast<char const*>(labels->data()), std::streamsize(labels->byteSize()));

        auto drawn = std::make_unique<ComponentImage>(size);
        for (int z : {30, 90, 150, 210, 270})
        {
            // The radius follows a half sine along z: about 62 at z = 30 and 270, 200 at z = 150.
            // The factor 1.3 on y flattens the disc into an ellipse, 200 by about 154 on the
            // middle slice.
            double const radius = 200.0 * std::sin(M_PI * z / 300.0);
            for (int y = 0; y < size.y(); ++y)
                for (int x = 0; x < size.x(); ++x)
                    if (std::hypot(x - 256, (y - 256) * 1.3) <= radius)
                        (*drawn)[drawn->index(x, y, z)] = 1;
        }
        std::ofstream(path("drawn.raw"), std::ios::binary).write(static_cast<char const*>(drawn->data()), std::streamsize(drawn->byteSize()));
        // The set takes ownership and leaves drawn null, so the file has to be written first.
        slices.add(std::move(drawn));
    }

    std::string path(char const* name) const { return folder.filePath(name).toStdString(); }

    // Holds the raw files for the scripts and deletes them when the object is destroyed.
    QTemporaryDir folder;
    std::unique_ptr<ComponentImage> labels;
    SharedImageSet slices;
};

// Built on the first call, which each benchmark makes before its loop, so the set-up is not timed.
// The benchmarks share this one object and must leave its voxels as they are.
Volumes& volumes()
{
    static Volumes shared;
    return shared;
}

void oursLabelling(benchmark::State& state)
{
    Volumes& data = volumes();
    for (auto _ : state)
    {
        ConnectedComponents::AnalysisInput input;
        // The input owns its image, so each iteration hands over a fresh clone; the time to copy
        // counts in the result.
        input.image.reset(static_cast<ComponentImage*>(data.labels->clone().release()));
        benchmark::DoNotOptimize(ConnectedComponents::analyse(input).count);
    }
}

void itkLabelling(benchmark::State& state)
{
    Volumes& data = volumes();
    for (auto _ : state)
        benchmark::DoNotOptimize(Bench::itkConnectedComponents(data.labels->pointer(), {size.x(), size.y(), size.z()}));
}

// The time is the one the script hands back, not the wall time of the loop. A negative value marks
// a script that gave none: it is clamped to 0 for the library and reported as an error after the
// loop.
void scipyLabelling(benchmark::State& state)
{
    Volumes& data = volumes();
    double seconds = -1.0;
    for (auto _ : state)
    {
        seconds = BenchReference::pythonSeconds({BenchReference::scriptBeside(__FILE__, "connected_components_scipy.py"), data.path("labels.raw"),
                                                 std::to_string(size.x()), std::to_string(size.y()), std::to_string(size.z())},
                                                -1.0);
        state.SetIterationTime(std::max(seconds, 0.0));
    }
    if (seconds < 0)
        state.SkipWithError("scipy reference did not run");
}

void oursInterpolation(benchmark::State& state)
{
    Volumes& data = volumes();
    for (auto _ : state)
    {
        // Constructed anew in each iteration, so the constructor is timed along with compute() and
        // takeOutput().
        LabelMapInterpolationAlgorithm algorithm(data.slices);
        algorithm.compute();
        benchmark::DoNotOptimize(algorithm.takeOutput().size());
    }
}

void scipyInterpolation(benchmark::State& state)
{
    Volumes& data = volumes();
    double seconds = -1.0;
    for (auto _ : state)
    {
        // Reads the five drawn slices that the Volumes constructor saved, the same voxels that
        // oursInterpolation gets from memory.
        seconds = BenchReference::pythonSeconds({BenchReference::scriptBeside(__FILE__, "../tests/sdk/seg/interpolation_reference.py"),
                                                 data.path("drawn.raw"), data.path("interpolated.raw"), std::to_string(size.z()),
                                                 std::to_string(size.y()), std::to_string(size.x()), "1", "1", "1", "time"},
                                                -1.0);
        state.SetIterationTime(std::max(seconds, 0.0));
    }
    if (seconds < 0)
        state.SkipWithError("scipy reference did not run");
}

}    // namespace

BENCHMARK(oursLabelling)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(itkLabelling)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(scipyLabelling)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(oursInterpolation)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(scipyInterpolation)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
int main(int argc, char** argv)
{
    // The names must match the functions registered above. A prefix is enough because the library
    // appends settings, as in "oursLabelling/iterations:3". That single run of ours serves both
    // labelling rows.
    return BenchComparison::runAndCompare(argc, argv,
        {{"connected components of a 512 x 512 x 300 label map", "oursLabelling", "ITK's connected components + relabel", "itkLabelling"},
         {"connected components of a 512 x 512 x 300 label map", "oursLabelling", "scipy.ndimage.label per value", "scipyLabelling"},
         {"slice interpolation from five slices", "oursInterpolation", "the same method with scipy", "scipyInterpolation"}});
}
