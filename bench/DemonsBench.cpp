// The panel's deformable registration (Demons with its default settings) on the synthetic warp of the slow test
// (64 x 64 x 32 voxels, up to 2.5 mm) against plastimatch's demons on the same pair, with the mean error of each field.
#include "bench/ApplicationEnvironment.h"
#include "bench/ComparisonTable.h"
#include "bench/ReferenceScript.h"
#include "tests/sdk/registration/slow/SyntheticWarp.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

using namespace Ombrelix;

int main(int argc, char** argv)
{
    BenchEnvironment::runAsTheApplication(argv);
    benchmark::Initialize(&argc, argv);    // takes the flags scripts/bench passes to every benchmark
    QTemporaryDir folder;
    std::string const script = BenchReference::sourceFolder().toStdString() + "/tests/sdk/registration/slow/plastimatch_demons.py";
    std::vector<double> const reference = BenchReference::pythonFigures({script, folder.path().toStdString(), "3"}, 3);
    auto fixed = SyntheticWarp::volumeOf(folder.filePath("fixed.raw"));
    if (reference.empty() || !fixed)
    {
        std::printf("demons on a synthetic warp: the reference (plastimatch) could not run\n");
        return 0;
    }
    double best = 1e30, error = NAN;
    for (int run = 0; run < 3; ++run)
    {
        // A fresh moving image each time: a deformation already attached would be the starting point.
        auto moving = SyntheticWarp::volumeOf(folder.filePath("moving.raw"));
        auto const start = std::chrono::steady_clock::now();
        bool const registered = SyntheticWarp::registerWithPanelDefaults(*fixed, *moving);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        error = registered ? SyntheticWarp::meanError(*frameDeformation(*moving), folder.path()) : NAN;
    }
    std::printf("demons on a 64 x 64 x 32 synthetic warp (mean %.2f mm): ours %.2f s (error %.2f mm), plastimatch %.2f s (error %.2f mm), "
                "ratio %.2f\n",
                reference[0], best, error, reference[2], reference[1], best / reference[2]);
    BenchComparison::row("Demons on a 64 x 64 x 32 synthetic warp", "plastimatch's demons", best, reference[2]);
    return 0;
}
