// Per-label statistics of a 512 x 512 x 400 CT under a label map of 5 labels: ours (one parallel pass) against ITK's
// LabelStatisticsImageFilter and numpy (bincount and a sort by label, label_statistics.py).
#include "bench/ComparisonTable.h"
#include "bench/LabelStatisticsBenchItk.h"
#include "bench/ReferenceScript.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/LabelStatistics.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fstream>
#include <random>

using namespace Ombrelix;

namespace {

// Shared by the generator, the ITK call and the script's arguments, so all three contenders agree
// on the shape of the raw voxels.
Eigen::Vector3i const size(512, 512, 400);

/// Noise around a few intensity levels; five labels in nested boxes, the rest background.
struct LabelledVolume
{
    // Builds both volumes, writes them as headerless raw files for the Python script, then hands
    // them to the image sets for the in-process contenders.
    LabelledVolume()
    {
        auto voxels = std::make_unique<TypedImage<std::int16_t>>(size);
        auto labelVoxels = std::make_unique<TypedImage<std::uint8_t>>(size);
        // The fixed seed makes the noise repeat from run to run.
        std::mt19937 random(5);
        std::normal_distribution<double> noise(0.0, 30.0);
        for (int z = 0; z < size.z(); ++z)
            for (int y = 0; y < size.y(); ++y)
                for (int x = 0; x < size.x(); ++x)
                {
                    int label = 0;
                    // The boxes shrink as l grows and a later match overwrites an earlier one, so
                    // the innermost box wins. With y and z at the centre, x = 300 is 44 away:
                    // inside the limit 80 of label 4 but outside the 40 of label 5, so the voxel
                    // gets 4.
                    for (int l = 1; l <= 5; ++l)
                        if (std::abs(x - 256) < 240 - 40 * l && std::abs(y - 256) < 240 - 40 * l && std::abs(z - 200) < 190 - 30 * l)
                            label = l;
                    // One index serves both volumes because they have the same size. Label 3 gives
                    // a level of 3 * 100 - 1000 = -700 before noise.
                    std::size_t const i = labelVoxels->index(x, y, z);
                    (*labelVoxels)[i] = std::uint8_t(label);
                    (*voxels)[i] = std::int16_t(label * 100 - 1000 + int(noise(random)));
                }
        // Must precede the moves below, which leave both pointers null. Each temporary stream
        // closes at the end of its statement, so the files are complete before a script reads
        // them.
        std::ofstream(path("image.raw"), std::ios::binary).write(static_cast<char const*>(voxels->data()), std::streamsize(voxels->byteSize()));
        std::ofstream(path("labels.raw"), std::ios::binary)
            .write(static_cast<char const*>(labelVoxels->data()), std::streamsize(labelVoxels->byteSize()));
        image.add(std::move(voxels));
        labels.add(std::move(labelVoxels));
    }

    std::string path(char const* name) const { return folder.filePath(name).toStdString(); }

    QTemporaryDir folder;
    SharedImageSet image;
    SharedImageSet labels;
};

LabelledVolume& volume()
{
    // Built on the first call and kept until exit. The benchmarks call this before their timing
    // loops, so generating the volume is not measured.
    static LabelledVolume shared;
    return shared;
}

void ours(benchmark::State& state)
{
    LabelledVolume& data = volume();
    for (auto _ : state)
        benchmark::DoNotOptimize(Seg::computeLabelStatistics(&data.image, {&data.labels}, {}, 0, nullptr));
}

void itkFilter(benchmark::State& state)
{
    // The casts below have to match the voxel types the constructor chose, 16-bit signed for the
    // image and 8-bit unsigned for the labels.
    LabelledVolume& data = volume();
    for (auto _ : state)
        benchmark::DoNotOptimize(Bench::itkLabelStatistics(static_cast<std::int16_t const*>(data.image.mem(0)->data()),
                                                           static_cast<std::uint8_t const*>(data.labels.mem(0)->data()),
                                                           {size.x(), size.y(), size.z()}));
}

void numpyBincount(benchmark::State& state)
{
    LabelledVolume& data = volume();
    double seconds = 0.0;
    for (auto _ : state)
    {
        // The time comes from the script helper and is reported by hand, which is why the
        // registration below uses manual time.
        seconds = BenchReference::pythonSeconds({BenchReference::scriptBeside(__FILE__, "label_statistics.py"), data.path("image.raw"),
                                                 data.path("labels.raw"), std::to_string(size.x()), std::to_string(size.y()),
                                                 std::to_string(size.z())},
                                                -1.0);
        state.SetIterationTime(seconds);
    }
    // A negative time stands for a failed run and becomes a benchmark error instead of a result.
    if (seconds < 0)
        state.SkipWithError("numpy reference did not run");
}

}    // namespace

BENCHMARK(ours)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(itkFilter)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(numpyBincount)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
int main(int argc, char** argv)
{
    // The second and fourth strings of each row repeat the function names registered above, so a
    // renamed benchmark has to be renamed here too.
    return BenchComparison::runAndCompare(argc, argv,
        {{"label statistics of a 512 x 512 x 400 CT, 5 labels", "ours", "ITK's LabelStatisticsImageFilter", "itkFilter"},
         {"label statistics of a 512 x 512 x 400 CT, 5 labels", "ours", "numpy's bincount and sort", "numpyBincount"}});
}
