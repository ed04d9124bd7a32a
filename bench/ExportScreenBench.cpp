// What the Export screen does between one change of its form and the figures it shows: the export list rebuilt, the
// formats that can write every listed dataset found again, and the training/validation split previewed, for projects
// of 10,000 and 100,000 datasets. Budget 100 ms per change. Reference: the same selection, format check and PCG64
// split in numpy (numpy_export_selection.py).
#include "bench/ComparisonTable.h"
#include "bench/LargeProject.h"
#include "bench/RecordingReporter.h"
#include "bench/ReferenceScript.h"
#include "export/gui/ExportView.h"
#include "io/OutputFormats.h"
#include "model/ProjectSortFilter.h"
#include "sdk/dicom/DicomIoAlgorithm.h"
#include "sdk/io/IoAlgorithmRegistration.h"

#include <QApplication>
#include <QGroupBox>
#include <QSpinBox>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>

using namespace Ombrelix;

namespace {

constexpr double budgetSeconds = 0.1;

struct Screen
{
    std::unique_ptr<Project> project;
    std::unique_ptr<ProjectSortFilter> list;
    std::unique_ptr<Export::ExportView> view;
};

/// Built once per size; emptied before the application goes.
std::map<int, Screen> screens;

Screen& screenOf(int count)
{
    Screen& screen = screens[count];
    if (!screen.view)
    {
        screen.project = Bench::largeProject(count);
        screen.list = std::make_unique<ProjectSortFilter>(*screen.project);
        screen.view = std::make_unique<Export::ExportView>(*screen.project, *screen.list);
        screen.view->show();
        screen.view->form().groupBoxSplitting->setChecked(true);
        screen.view->form().spinBoxTrainingProportion->setValue(70);
    }
    return screen;
}

/// A new random seed: the list, the formats and the split preview are all computed again.
void seedChanged(benchmark::State& state)
{
    Screen& screen = screenOf(int(state.range(0)));
    QSpinBox* seed = screen.view->form().spinBoxRandomSeed;
    int value = 1;
    for (auto _ : state)
        seed->setValue(value = value % 9000 + 1);
    state.counters["exported"] = double(screen.view->exportedDatasets().size());
}

void numpyReference(benchmark::State& state)
{
    std::string const script = BenchReference::scriptBeside(__FILE__, "numpy_export_selection.py");
    double const seconds = BenchReference::pythonSeconds({script, std::to_string(state.range(0))}, -1.0);
    for (auto _ : state)
        state.SetIterationTime(seconds);
}

}    // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    IO::registerIoAlgorithms();
    Dicom::registerDicomIoAlgorithms();
    for (int count : {10000, 100000})
    {
        benchmark::RegisterBenchmark("export form change", seedChanged)->Arg(count)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("reference: numpy selection and PCG64 split", numpyReference)
            ->Arg(count)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nbudget per form change: %.0f ms\n", budgetSeconds * 1e3);
    BenchComparison::budgetReport(reporter.runs(), budgetSeconds, 55);
    benchmark::Shutdown();
    screens.clear();
    return 0;
}
