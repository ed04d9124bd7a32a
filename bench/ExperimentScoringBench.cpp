// An experiment's per-dataset figures on a 512 x 512 x 300 pair of label maps with 5 labels: the Dice score of the
// run and the difference map the result display shows, against numpy (bincount of the paired values, np.where;
// experiment_scoring.py) on the same arrays.
#include "bench/ComparisonTable.h"
#include "bench/ReferenceScript.h"
#include "database/ExperimentResults.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/ImageUtils.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fstream>
#include <random>

using namespace Ombrelix;

namespace {

Eigen::Vector3i const size(512, 512, 300);

/// A manual map of five nested boxes and a result that agrees with it except for a shifted box and some noise.
struct LabelPair
{
    // Fills both maps in one pass, saves them for the numpy script and then hands them to the
    // image sets. The files have to be written before the moves, which leave the pointers empty.
    LabelPair()
    {
        auto manualVoxels = std::make_unique<TypedImage<std::uint8_t>>(size);
        auto resultVoxels = std::make_unique<TypedImage<std::uint8_t>>(size);
        // The fixed seed gives the same noise, and so the same maps, on every run.
        std::mt19937 random(9);
        for (int z = 0; z < size.z(); ++z)
            for (int y = 0; y < size.y(); ++y)
                for (int x = 0; x < size.x(); ++x)
                {
                    int manual = 0, result = 0;
                    for (int l = 1; l <= 5; ++l)
                    {
                        // Boxes shrink as l grows and later labels overwrite earlier ones, so the
                        // innermost box wins. Along x the limit falls from 200 for label 1 to 40
                        // for label 5; the centre voxel (256, 256, 150) gets 5.
                        if (std::abs(x - 256) < 240 - 40 * l && std::abs(y - 256) < 240 - 40 * l && std::abs(z - 150) < 140 - 25 * l)
                            manual = l;
                        // The result's boxes are shifted by 6 voxels in x and have a limit 4 lower
                        // in y, so the maps differ along the box edges.
                        if (std::abs(x - 262) < 240 - 40 * l && std::abs(y - 256) < 236 - 40 * l && std::abs(z - 150) < 140 - 25 * l)
                            result = l;
                    }
                    // About one result voxel in 50 takes a random value from 0 to 5, which may
                    // equal the one it replaces.
                    std::size_t const i = manualVoxels->index(x, y, z);
                    (*manualVoxels)[i] = std::uint8_t(manual);
                    (*resultVoxels)[i] = random() % 50 == 0 ? std::uint8_t(random() % 6) : std::uint8_t(result);
                }
        // Raw voxels without a header, which is why the script is also given the three dimensions.
        // Each temporary stream closes at the end of its statement, so the files are complete
        // before the script reads them.
        std::ofstream(path("manual.raw"), std::ios::binary).write(static_cast<char const*>(manualVoxels->data()), std::streamsize(manualVoxels->byteSize()));
        std::ofstream(path("result.raw"), std::ios::binary).write(static_cast<char const*>(resultVoxels->data()), std::streamsize(resultVoxels->byteSize()));
        image.add(std::make_unique<TypedImage<std::int16_t>>(size));
        manualLabels.add(std::move(manualVoxels));
        resultLabels.add(std::move(resultVoxels));
        manualLabels.setModality(Data::Modality::Label);
        resultLabels.setModality(Data::Modality::Label);
    }

    std::string path(char const* name) const { return folder.filePath(name).toStdString(); }

    // Holds the raw files for as long as the pair lives; its destructor removes them.
    QTemporaryDir folder;
    SharedImageSet image;
    SharedImageSet manualLabels;
    SharedImageSet resultLabels;
};

// The pair is built on the first call and then shared. The benchmarks call this before their
// loops, which keeps the construction out of the measured time.
LabelPair& pair()
{
    static LabelPair shared;
    return shared;
}

void oursDice(benchmark::State& state)
{
    LabelPair& data = pair();
    // Background (0) is not among the labels scored.
    std::vector<int> const values{1, 2, 3, 4, 5};
    for (auto _ : state)
        benchmark::DoNotOptimize(Utils::computeAccuracyScore(data.manualLabels, data.resultLabels, values));
}

void oursDifference(benchmark::State& state)
{
    LabelPair& data = pair();
    for (auto _ : state)
        benchmark::DoNotOptimize(ExperimentResults::differenceMap(data.image, data.resultLabels, data.manualLabels));
}

/// Figure `index` of the script: 0 the Dice score, 1 the difference map.
void numpyReference(benchmark::State& state)
{
    LabelPair& data = pair();
    // Stays negative when the script gives no figures, which is reported as an error after the
    // loop.
    double seconds = -1.0;
    for (auto _ : state)
    {
        // Each run of the script returns both figures; the benchmark's argument picks the one to
        // report.
        std::vector<double> const figures = BenchReference::pythonFigures(
            {BenchReference::scriptBeside(__FILE__, "experiment_scoring.py"), data.path("manual.raw"), data.path("result.raw"),
             std::to_string(size.x()), std::to_string(size.y()), std::to_string(size.z())},
            2);
        seconds = figures.empty() ? -1.0 : figures[std::size_t(state.range(0))];
        // Reports the script's own figure instead of the time spent launching Python. A negative
        // value is raised to zero here.
        state.SetIterationTime(std::max(seconds, 0.0));
    }
    if (seconds < 0)
        state.SkipWithError("numpy reference did not run");
}

}    // namespace

BENCHMARK(oursDice)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(oursDifference)->Unit(benchmark::kMillisecond)->Iterations(5);
// One function serves both references, so each registration gets the name by which main's table
// pairs it with our benchmark.
BENCHMARK(numpyReference)->Name("numpyDice")->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(numpyReference)->Name("numpyDifference")->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
int main(int argc, char** argv)
{
    return BenchComparison::runAndCompare(argc, argv,
        {{"an experiment's Dice score, 512 x 512 x 300, 5 labels", "oursDice", "numpy's bincount of the paired values", "numpyDice"},
         {"an experiment's difference map", "oursDifference", "np.where", "numpyDifference"}});
}
