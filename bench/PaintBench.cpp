// Label painting: a brush dab on a 512^3 volume with adaptiveness against the numpy ball of the same radius (target
// below 16 ms a dab), and thresholding a 512 x 512 x 300 frame against numpy's masked assignment (numpy_paint.py).
#include "bench/ComparisonTable.h"
#include "bench/ReferenceScript.h"
#include "bench/SyntheticCt.h"
#include "sdk/seg/LabelPainter.h"
#include "sdk/seg/ThresholdTool.h"

#include <benchmark/benchmark.h>

#include <chrono>

using namespace Ombrelix;

namespace {

// Also passed to numpy_paint.py, so a change here changes both sides of the comparison.
constexpr double radiusMM = 10.0;
constexpr double dabTargetMs = 16.0;

// Takes the time around paint() alone and hands it to the benchmark through SetIterationTime,
// which keeps the making of the volume and the move to the next position out of the result.
void brushDab(benchmark::State& state)
{
    BenchProjects::CtVolume volume = BenchProjects::syntheticCt({512, 512, 512}, {1.0, 1.0, 1.0}, 3);
    Seg::LabelPainter painter;
    // The painter gets raw pointers; volume keeps the ownership and, declared first, is destroyed
    // last.
    painter.setCurrent(volume.image.get(), volume.labels.get());
    painter.setRadiusMM(radiusMM);
    painter.setAdaptiveness(0.5);
    painter.setSampleOnPath(true);
    painter.setFilter(true);
    painter.setLabel(3);
    // Through the liver of the synthetic CT (centre x 190, y 230), dab after dab along x.
    Eigen::Vector3d position(170.0, 230.0, 256.0);
    // Opened once and untimed: all the dabs belong to this one stroke.
    painter.beginStroke(position);
    double totalMs = 0.0;
    for (auto _ : state)
    {
        Eigen::Vector3d const next = position + Eigen::Vector3d(1.0, 0.0, 0.0);
        auto const start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(painter.paint(position, next));
        double const ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(ms / 1000.0);
        totalMs += ms;
        // The first dab goes from x 170 to 171 and the 61st from 230 to 231, after which the
        // position returns to 170. The 200 dabs are thus three full rounds and 17 dabs more.
        position = next.x() > 230.0 ? Eigen::Vector3d(170.0, 230.0, 256.0) : next;
    }
    double const meanMs = totalMs / double(state.iterations());
    double const numpyMs = 1000.0 * BenchReference::pythonSeconds(
                                         {BenchReference::scriptBeside(__FILE__, "numpy_paint.py"), "ball", "512", std::to_string(radiusMM)}, 0.0);
    // Below 1 meets the target: a mean of 8 ms gives 0.5.
    state.counters["time_vs_target"] = meanMs / dabTargetMs;
    state.counters["numpy_ball_ms"] = numpyMs;
    // Stays 0 when there is no positive numpy time to divide by.
    state.counters["ratio_to_numpy"] = numpyMs > 0.0 ? meanMs / numpyMs : 0.0;
    BenchComparison::row("brush dab in a 512^3 CT", "numpy painting the same ball", meanMs / 1e3, numpyMs / 1e3);
}

// Timed by hand like brushDab, with the tool set up once before the loop. The label map is not
// reset between iterations, so later ones work on the map the earlier ones left.
void thresholdFrame(benchmark::State& state)
{
    BenchProjects::CtVolume volume = BenchProjects::syntheticCt({512, 512, 300}, {1.0, 1.0, 1.0}, 5);
    Seg::ThresholdTool threshold{DisplayWidgetMultiAdapter()};
    threshold.setTargetLabelMap(volume.image.get(), volume.labels.get());
    threshold.setRangeOriginal(30.0, 70.0);
    threshold.setActiveLabel(1);
    threshold.setPreserveLabel(2, true);
    double totalMs = 0.0;
    for (auto _ : state)
    {
        auto const start = std::chrono::steady_clock::now();
        threshold.apply(0);
        double const ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(ms / 1000.0);
        totalMs += ms;
    }
    double const meanMs = totalMs / double(state.iterations());
    double const numpyMs =
        1000.0 * BenchReference::pythonSeconds({BenchReference::scriptBeside(__FILE__, "numpy_paint.py"), "threshold", "512", "512", "300"}, 0.0);
    state.counters["numpy_ms"] = numpyMs;
    state.counters["ratio_to_numpy"] = numpyMs > 0.0 ? meanMs / numpyMs : 0.0;
    BenchComparison::row("threshold a 512 x 512 x 300 frame", "numpy", meanMs / 1e3, numpyMs / 1e3);
}

}    // namespace

// UseManualTime makes the benchmark take the times given to SetIterationTime; without it they
// would be ignored.
BENCHMARK(brushDab)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(thresholdFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

BENCHMARK_MAIN();
