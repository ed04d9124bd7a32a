// What the Database screen does for a project of 100,000 datasets between an input and the gallery holding its groups
// and counts: one keystroke in the text filter (the list filtered again, the grouping tree rebuilt, the counts text
// rewritten) and one change of grouping, against the filter change alone, which is all a flat list view would do.
// Both have to stay under 100 ms. The gallery widget's own layout is not part of it.
#include "bench/LargeProject.h"
#include "bench/RecordingReporter.h"
#include "database/GalleryTexts.h"
#include "database/GroupingTree.h"
#include "model/DatasetSortFilter.h"
#include "model/ProjectSortFilter.h"

#include <benchmark/benchmark.h>

#include <cstdio>

using namespace Ombrelix;

namespace {

constexpr int datasetCount = 100000;
constexpr double budgetSeconds = 0.1;
/// The grouping choices: "Patient" (index 1) and "Series" (index 3, patient, study and series nested).
constexpr int byPatient = 1;
constexpr int bySeries = 3;

Project& sharedProject()
{
    static std::unique_ptr<Project> const project = Bench::largeProject(datasetCount);
    return *project;
}

DatasetFilterFunction textFilter(QString const& text)
{
    return filterFunctionFromParameters(true, true, true, true, text, {}, {});
}

/// What the gallery is handed after the list changed.
void regroup(ProjectSortFilter const& list, int groupIndex)
{
    GalleryGrouping::Node const tree = Database::groupingTree(list.sortedFiltered(), groupIndex, 3);
    QString const counts = Database::datasetCountsText(list.sortedFiltered().size(), std::size_t(datasetCount));
    benchmark::DoNotOptimize(tree.children.data());
    benchmark::DoNotOptimize(counts.data());
}

/// Typing "case 1" one letter further and back, the list sorted by name and grouped by patient.
void keystroke(benchmark::State& state, bool grouped)
{
    ProjectSortFilter list(sharedProject());
    list.setSortFilter(sortFunction(SortByName, false, {}), textFilter("case 1"));
    DatasetFilterFunction const shorter = textFilter("case 1");
    DatasetFilterFunction const longer = textFilter("case 12");
    bool flip = false;
    for (auto _ : state)
    {
        list.setSortFilter({}, flip ? shorter : longer);
        if (grouped)
            regroup(list, byPatient);
        flip = !flip;
    }
    state.counters["listed"] = double(list.sortedFiltered().size());
}

/// A new grouping of the whole name-sorted list.
void groupingChange(benchmark::State& state, int groupIndex)
{
    ProjectSortFilter list(sharedProject());
    list.setSortFilter(sortFunction(SortByName, false, {}), textFilter(""));
    for (auto _ : state)
        regroup(list, groupIndex);
}

}    // namespace

int main(int argc, char** argv)
{
    benchmark::RegisterBenchmark("keystroke in the text filter, grouped by patient", keystroke, true)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("reference: the filter change alone", keystroke, false)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("grouping changed to patient", groupingChange, byPatient)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("grouping changed to series", groupingChange, bySeries)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    sharedProject();
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n%d datasets; budget from input to groups and counts: %.0f ms\n", datasetCount, budgetSeconds * 1e3);
    for (auto const& [name, seconds, cpuSeconds] : reporter.runs())
    {
        bool const reference = name.rfind("reference", 0) == 0;
        std::printf("%-55s %9.2f ms %s\n", name.c_str(), seconds * 1e3, reference ? "" : seconds <= budgetSeconds ? "met" : "EXCEEDED");
    }
    benchmark::Shutdown();
    return 0;
}
