// The shared sorted, filtered dataset list of a project with 100,000 datasets: one change each (a re-sort, a filter
// change, one changed dataset, datasets added), against the plain std::stable_sort and filter of the same records
// with the same ordering and filter, the least any list view would do. Every change has to stay under 100 ms.
#include "bench/ComparisonTable.h"
#include "model/DataDescriptor.h"
#include "model/DatasetSortFilter.h"
#include "model/Project.h"
#include "model/ProjectSortFilter.h"
#include "bench/LargeProject.h"
#include "bench/RecordingReporter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

using namespace Ombrelix;

namespace {

constexpr int datasetCount = 100000;
constexpr double budgetSeconds = 0.1;

Project& sharedProject()
{
    static std::unique_ptr<Project> const project = Bench::largeProject(datasetCount);
    return *project;
}

DatasetFilterFunction textFilter(QString const& text)
{
    return filterFunctionFromParameters(true, true, true, true, text, {}, {});
}

/// Sort orders and filters the database screen offers, by the names the benchmarks carry.
struct Change
{
    int sortMode;
    char const* filterText;
};

std::map<std::string, Change> const& changes()
{
    static std::map<std::string, Change> const table{
        {"by name, all", {SortByName, ""}},
        {"by name, text filter", {SortByName, "Case 1"}},
        {"by patient, all", {SortByPatientName, ""}},
        {"by import time, all", {SortByImportTime, ""}},
        {"by float tag, text filter", {TagSortBase + 2, "case"}},
    };
    return table;
}

DatasetSortFunction sortOf(Change const& change)
{
    return sortFunction(change.sortMode, false, sharedProject().tagSystem().tagTypes());
}

/// Alternates between the order and filter of `change` and their reverse, so that every run really re-sorts.
void resortAndRefilter(benchmark::State& state, Change change)
{
    Project& project = sharedProject();
    ProjectSortFilter list(project);
    DatasetSortFunction const forward = sortOf(change);
    DatasetSortFunction const reverse = sortFunction(change.sortMode, true, project.tagSystem().tagTypes());
    DatasetFilterFunction const filter = textFilter(change.filterText);
    bool flip = false;
    for (auto _ : state)
    {
        list.setSortFilter(flip ? reverse : forward, filter);
        flip = !flip;
    }
    state.counters["listed"] = double(list.sortedFiltered().size());
}

/// The same records sorted and filtered with the same functions, without the list around them.
void plainSortAndFilter(benchmark::State& state, Change change)
{
    Project& project = sharedProject();
    DatasetSortFunction const forward = sortOf(change);
    DatasetSortFunction const reverse = sortFunction(change.sortMode, true, project.tagSystem().tagTypes());
    DatasetFilterFunction const filter = textFilter(change.filterText);
    bool flip = false;
    std::vector<DataDescriptor*> listed;
    for (auto _ : state)
    {
        listed.clear();
        for (auto const& descriptor : project.descriptors)
            if (filter(descriptor.get()))
                listed.push_back(descriptor.get());
        std::stable_sort(listed.begin(), listed.end(), flip ? reverse : forward);
        flip = !flip;
        benchmark::DoNotOptimize(listed.data());
    }
}

/// A filter change while a tenth of the datasets is selected: the selection is trimmed to the new list.
void filterChangeWithSelection(benchmark::State& state)
{
    Project& project = sharedProject();
    ProjectSortFilter list(project);
    list.setSortFilter(sortFunction(SortByImportTime, false, {}), textFilter(""));
    std::vector<DataDescriptor*> selection;
    for (std::size_t i = 0; i < project.descriptors.size(); i += 10)
        selection.push_back(project.descriptors[i].get());
    DatasetFilterFunction const everything = textFilter("");
    DatasetFilterFunction const commented = filterFunctionFromParameters(true, true, true, false, "", {}, {});
    for (auto _ : state)
    {
        state.PauseTiming();
        list.setSortFilter({}, everything);
        list.setSelection(selection);
        state.ResumeTiming();
        list.setSortFilter({}, commented);
    }
    state.counters["selected"] = double(list.selection().size());
}

/// One dataset renamed, moving it across the name-sorted list, as the project announces it.
void singleDatasetChange(benchmark::State& state)
{
    Project& project = sharedProject();
    ProjectSortFilter list(project);
    list.setSortFilter(sortFunction(SortByName, false, {}), textFilter(""));
    DataDescriptor& changed = *project.descriptors[datasetCount / 2];
    QString const original = changed.name;
    bool flip = false;
    for (auto _ : state)
    {
        changed.name = flip ? original : QString("Zz moved");
        project.descriptorChanged.emitSignal(&changed);
        flip = !flip;
    }
    changed.name = original;
    project.descriptorChanged.emitSignal(&changed);
}

/// A hundred datasets added to the name-sorted list (and taken out again untimed).
void datasetsAdded(benchmark::State& state)
{
    Project& project = sharedProject();
    ProjectSortFilter list(project);
    list.setSortFilter(sortFunction(SortByName, false, {}), textFilter(""));
    for (auto _ : state)
    {
        state.PauseTiming();
        for (int i = 0; i < 100; ++i)
            project.descriptors.push_back(Bench::makeDescriptor(project, datasetCount + i, datasetCount));
        state.ResumeTiming();
        project.descriptorsAdded.emitSignal();
        state.PauseTiming();
        project.descriptors.resize(datasetCount);
        project.descriptorsRemoved.emitSignal();
        state.ResumeTiming();
    }
}

}    // namespace

int main(int argc, char** argv)
{
    for (auto const& [name, change] : changes())
    {
        benchmark::RegisterBenchmark(("re-sort and filter " + name).c_str(), resortAndRefilter, change)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("reference: std::stable_sort + filter " + name).c_str(), plainSortAndFilter, change)->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("filter change with 10,000 selected", filterChangeWithSelection)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("one dataset changed", singleDatasetChange)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("100 datasets added", datasetsAdded)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    sharedProject();
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n%d datasets; budget per change of the list: %.0f ms\n", datasetCount, budgetSeconds * 1e3);
    BenchComparison::budgetReport(reporter.runs(), budgetSeconds, 62);
    benchmark::Shutdown();
    return 0;
}
