#pragma once
// Benchmarks timed by hand (UseManualTime): the wall time of each run of the work, and their mean.
#include <benchmark/benchmark.h>

#include <chrono>

namespace BenchTiming {

/// Runs `work` once per iteration, reports each run's wall time and returns the mean in milliseconds.
template <class Work>
double meanMilliseconds(benchmark::State& state, Work&& work)
{
    double total = 0.0;
    for (auto _ : state)
    {
        auto const start = std::chrono::steady_clock::now();
        work();
        double const ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(ms / 1000.0);
        total += ms;
    }
    return total / double(state.iterations());
}

}    // namespace BenchTiming
