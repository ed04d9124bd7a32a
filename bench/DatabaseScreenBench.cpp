// What the Database screen does for a project of 100,000 datasets between an input and the gallery holding its groups
// and counts: one keystroke in the text filter (the list filtered again, the grouping tree rebuilt, the counts text
// rewritten) and one change of grouping, against the filter change alone, which is all a flat list view would do.
// Both have to stay under 100 ms. The same inputs are then timed on the screen itself (DatabaseView with its gallery
// widgets, shown offscreen, events processed so that it is laid out and painted), also over 10,000 datasets.
#include "bench/ComparisonTable.h"
#include "bench/LargeProject.h"
#include "bench/RecordingReporter.h"
#include "database/DatabaseView.h"
#include "database/GalleryTexts.h"
#include "database/GroupingTree.h"
#include "model/DatasetSortFilter.h"
#include "model/ProjectSortFilter.h"
#include "model/ThumbnailLoader.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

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

/// The size the screen's budget is set for in everyday use.
constexpr int everydayCount = 10000;

Project& everydayProject()
{
    static std::unique_ptr<Project> const project = Bench::largeProject(everydayCount);
    return *project;
}

DatasetFilterFunction textFilter(QString const& text)
{
    return filterFunctionFromParameters(true, true, true, true, text, {}, {});
}

/// What the gallery is handed after the list changed.
void regroup(ProjectSortFilter const& list, int groupIndex)
{
    GalleryGrouping::Tree<DataDescriptor> const tree = Database::groupingTree(list.sortedFiltered(), groupIndex, 3);
    QString const counts = Database::datasetCountsText(list.sortedFiltered().size(), std::size_t(datasetCount));
    benchmark::DoNotOptimize(tree.lines.data());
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

/// The Database screen over a project, shown (offscreen) so that its gallery is laid out and painted.
struct Screen
{
    explicit Screen(Project& project) : list(project), view(project, list, thumbnails) {}

    ProjectSortFilter list;
    ThumbnailLoader thumbnails{256, false};
    Database::DatabaseView view;
    QLineEdit& text = *view.findChild<QLineEdit*>("TextFilter");
    QComboBox& grouping = *view.findChild<QComboBox*>("GroupComboBox");
};

void screenKeystroke(benchmark::State& state, int groupIndex, Project& (*project)())
{
    Screen screen(project());
    screen.view.resize(1600, 1000);
    screen.view.show();
    screen.grouping.setCurrentIndex(groupIndex);
    screen.text.setText("case 1");
    bool flip = false;
    for (auto _ : state)
    {
        screen.text.setText(flip ? "case 1" : "case 12");
        QApplication::processEvents();
        flip = !flip;
    }
    state.counters["galleries"] = double(screen.view.gallery().galleries.size());
}

/// Grouping all 100,000 datasets by patient (25,000 groups) or by series (175,000 groups and 100,000 galleries) and
/// back: the gallery builds only the groups near the visible area.
void screenGroupingChange(benchmark::State& state, int groupIndex)
{
    Screen screen(sharedProject());
    screen.view.resize(1600, 1000);
    screen.view.show();
    bool flip = false;
    for (auto _ : state)
    {
        screen.grouping.setCurrentIndex(flip ? 0 : groupIndex);
        QApplication::processEvents();
        flip = !flip;
    }
}

}    // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    benchmark::RegisterBenchmark("keystroke in the text filter, grouped by patient", keystroke, true)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("reference: the filter change alone", keystroke, false)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("grouping changed to patient", groupingChange, byPatient)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("grouping changed to series", groupingChange, bySeries)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("screen: keystroke with the gallery, no grouping", screenKeystroke, 0, sharedProject)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("screen: keystroke with the gallery, grouped by patient", screenKeystroke, byPatient, sharedProject)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("screen, 10,000 datasets: keystroke, grouped by patient", screenKeystroke, byPatient, everydayProject)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("screen: grouping of all datasets off and by patient", screenGroupingChange, byPatient)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("screen: grouping of all datasets off and by series", screenGroupingChange, bySeries)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    sharedProject();
    everydayProject();
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n%d datasets; budget from input to groups and counts: %.0f ms\n", datasetCount, budgetSeconds * 1e3);
    BenchComparison::budgetReport(reporter.runs(), budgetSeconds, 55);
    benchmark::Shutdown();
    return 0;
}
