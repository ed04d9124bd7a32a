#pragma once
// One row of the table that scripts/bench prints once every benchmark has run: a piece of work, our time and the time
// of the reference a user would otherwise run, measured in the same run. Each row is printed as a tab-separated line
// starting with "comparison", beside the program's own report.
#include "bench/RecordingReporter.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace BenchComparison {

/// Prints the row; a reference that did not run (NaN, zero or negative) is printed as "n/a".
inline void row(std::string const& work, std::string const& reference, double oursSeconds, double referenceSeconds)
{
    if (referenceSeconds > 0 && std::isfinite(referenceSeconds))
        std::printf("comparison\t%s\t%s\t%.6g\t%.6g\n", work.c_str(), reference.c_str(), oursSeconds, referenceSeconds);
    else
        std::printf("comparison\t%s\t%s\t%.6g\tn/a\n", work.c_str(), reference.c_str(), oursSeconds);
    std::fflush(stdout);
}

/// Prints each run's time beside the budget a user notices ("met" or "EXCEEDED"; runs named "reference..." get no
/// verdict) and a row for each run held against the budget.
inline void budgetReport(std::vector<RecordingReporter::Times> const& runs, double budgetSeconds, int nameWidth)
{
    for (auto const& [name, seconds, cpuSeconds] : runs)
    {
        bool const reference = name.rfind("reference", 0) == 0;
        std::printf("%-*s %9.2f ms %s\n", nameWidth, name.c_str(), seconds * 1e3, reference ? "" : seconds <= budgetSeconds ? "met" : "EXCEEDED");
        if (!reference)
            row(name, "the budget", seconds, budgetSeconds);
    }
}

/// Our run and the reference's run of one piece of work, by the names of their benchmarks (or a prefix of them).
struct Pair
{
    std::string work;
    std::string ours;
    std::string reference;
    std::string referenceRun;
};

/// Stands for BENCHMARK_MAIN in programs whose reference is a benchmark of its own: runs them all, then prints a row
/// for each pair.
inline int runAndCompare(int argc, char** argv, std::vector<Pair> const& pairs)
{
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (Pair const& pair : pairs)
        row(pair.work, pair.reference, reporter.seconds(pair.ours), reporter.seconds(pair.referenceRun));
    benchmark::Shutdown();
    return 0;
}

}    // namespace BenchComparison
