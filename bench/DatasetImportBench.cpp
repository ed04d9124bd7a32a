// Importing 1,000 small image files into a local project that already holds 10,000 datasets, against the same import
// into an empty project. Every imported image is checked against the datasets the project holds (same source, same
// image index): with an index built once per import the check costs the same in both projects, so the ratio stays
// near 1; a scan of the dataset list per image would make the large project's import 10,000 x 1,000 comparisons
// slower. The re-import of the same 1,000 files (all counted as existing, nothing written) isolates the check.
#include "bench/ComparisonTable.h"
#include "files/ImportEntry.h"
#include "model/DataDescriptor.h"
#include "model/Project.h"
#include "sdk/algorithm/FactoryRegistry.h"
#include "sdk/algorithm/IoAlgorithm.h"
#include "sdk/image/DataList.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/IoAlgorithmRegistration.h"
#include "bench/RecordingReporter.h"
#include "bench/StudyProject.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

using namespace Ombrelix;

namespace {

constexpr int existingCount = 10000;
constexpr int fileCount = 1000;

QTemporaryDir& root()
{
    static QTemporaryDir dir;
    return dir;
}

/// 1,000 NIfTI files of 16 x 16 voxels, written once.
std::vector<Import::Entry> const& entries()
{
    static std::vector<Import::Entry> const list = [] {
        QString const folder = root().path() + "/input";
        QDir().mkpath(folder);
        std::vector<Import::Entry> result;
        for (int i = 0; i < fileCount; ++i)
        {
            ImageDescriptor descriptor(PixelType::Short, {16, 16, 1}, 1);
            descriptor.setSpacing(Eigen::Vector3d::Ones(), true);
            auto frame = TypedImage<short>::zeros(descriptor);
            frame->fill(short(i));
            SharedImageSet image(std::move(frame));
            auto writer = FactoryRegistry::get().instantiateIoAlgorithm("IO.NiftiIo", DataList{&image});
            Import::Entry entry;
            entry.path = folder + QString("/scan%1.nii").arg(i);
            writer->setLocation(entry.path.toStdString());
            writer->compute();
            result.push_back(entry);
        }
        return result;
    }();
    return list;
}

/// A new local project holding `existing` datasets that reference other files.
std::unique_ptr<Project> project(int existing)
{
    static int number = 0;
    return BenchProjects::createStudyProject(root().path() + "/project" + QString::number(number++), existing);
}

void importInto(benchmark::State& state, int existing, bool again)
{
    entries();
    for (auto _ : state)
    {
        state.PauseTiming();
        auto target = project(existing);
        if (again)
            target->import(entries(), false, Project::AllPixelwiseLayers, nullptr);
        state.ResumeTiming();
        Project::ImportResult const result = target->import(entries(), false, Project::AllPixelwiseLayers, nullptr);
        state.PauseTiming();
        if ((again ? result.existingDatasets : result.importedDatasets) != fileCount)
            state.SkipWithError("not every file was imported (or found again)");
        QDir(target->settings.path).removeRecursively();
        target.reset();
        state.ResumeTiming();
    }
}

}    // namespace

int main(int argc, char** argv)
{
    // Settings read by the import go to a throw-away folder, not the user's.
    setenv("XDG_CONFIG_HOME", (root().path() + "/config").toUtf8().constData(), 1);
    IO::registerIoAlgorithms();

    char const* const large = "import 1,000 files into 10,000 datasets";
    char const* const empty = "import 1,000 files into an empty project";
    char const* const largeAgain = "re-import 1,000 files, 10,000 datasets";
    char const* const emptyAgain = "re-import 1,000 files, no other datasets";
    benchmark::RegisterBenchmark(large, [](benchmark::State& s) { importInto(s, existingCount, false); })->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(empty, [](benchmark::State& s) { importInto(s, 0, false); })->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(largeAgain, [](benchmark::State& s) { importInto(s, existingCount, true); })->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(emptyAgain, [](benchmark::State& s) { importInto(s, 0, true); })->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    auto report = [&](char const* name, char const* reference, char const* against) {
        auto const time = [&](char const* benchmark, bool cpu) { return reporter.seconds(std::string(benchmark) + "/iterations:1", cpu); };
        std::printf("%-44s %8.3f s (processor %7.3f s)\n", reference, time(reference, false), time(reference, true));
        std::printf("%-44s %8.3f s (processor %7.3f s)   ratio to %s %.2f (processor %.2f)\n", name, time(name, false), time(name, true),
                    against, time(name, false) / time(reference, false), time(name, true) / time(reference, true));
        BenchComparison::row(name, against, time(name, false), time(reference, false));
    };
    std::printf("\n");
    report(large, empty, "the empty project");
    report(largeAgain, emptyAgain, "the small project");
    benchmark::Shutdown();
    return 0;
}
