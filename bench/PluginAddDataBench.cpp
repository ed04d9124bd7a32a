// Adding 1,000 small images, one at a time, to a local project of 10,000 datasets through the plug-in's held project
// (open once, add each image, write the record once), against one `Project::import` of the same 1,000 files into
// the same project. Both link the files; the held project also looks up each image's source among the datasets.
#include "bench/ComparisonTable.h"
#include "model/DataDescriptor.h"
#include "model/Project.h"
#include "model/ProjectHelpers.h"
#include "plugin/ProjectAlgorithms.h"
#include "sdk/algorithm/FactoryRegistry.h"
#include "sdk/algorithm/IoAlgorithm.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/IoAlgorithmRegistration.h"
#include "bench/RecordingReporter.h"
#include "bench/StudyProject.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

using namespace Ombrelix;

namespace {

constexpr int existingCount = 10000;
// throughImport also checks its result against this count. The row names in main spell out 1,000
// as text and have to be changed along with it.
constexpr int imageCount = 1000;

// Holds the input files, the projects and the configuration folder. It is created on the first
// call and removed with its contents when the program ends.
QTemporaryDir& root()
{
    static QTemporaryDir dir;
    return dir;
}

/// The 1,000 images as the host holds them after opening their NIfTI files (16 x 16 pixels each).
std::vector<std::unique_ptr<SharedImageSet>> const& images()
{
    // Built on the first call and then shared, so both benchmarks add the same files.
    static std::vector<std::unique_ptr<SharedImageSet>> const list = [] {
        QString const folder = root().path() + "/input";
        QDir().mkpath(folder);
        std::vector<std::unique_ptr<SharedImageSet>> result;
        for (int i = 0; i < imageCount; ++i)
        {
            ImageDescriptor descriptor(PixelType::Short, {16, 16, 1}, 1);
            descriptor.setSpacing(Eigen::Vector3d::Ones(), true);
            auto frame = TypedImage<short>::zeros(descriptor);
            // A constant value per image, from 0 to 999, makes the files differ in content.
            frame->fill(short(i));
            auto image = std::make_unique<SharedImageSet>(std::move(frame));
            std::string const path = (folder + QString("/scan%1.nii").arg(i)).toStdString();
            auto writer = FactoryRegistry::get().instantiateIoAlgorithm("IO.NiftiIo", DataList{image.get()});
            writer->setLocation(path);
            writer->compute();
            image->setName("scan" + std::to_string(i));
            // Set by hand because these images were made in memory; throughImport reads it back to
            // fill its entries.
            image->properties().setParam("filename", path);
            result.push_back(std::move(image));
        }
        return result;
    }();
    return list;
}

/// A new local project on disk holding 10,000 datasets that reference other files.
QString writeProject()
{
    // Gives project0, project1 and so on, so a new project does not land in the folder of an
    // earlier one.
    static int number = 0;
    QString const folder = root().path() + "/project" + QString::number(number++);
    auto const project = BenchProjects::createStudyProject(folder, existingCount);
    ProjectHelpers::ProjectDB db;
    project->configuration(&db.project);
    // The Project object ends with this function; what the benchmarks open is the record on disk.
    ProjectHelpers::writeProjectDB(folder, std::move(db));
    return folder;
}

void throughHeldProject(benchmark::State& state)
{
    // Writes the input files before the loop, since the first call would otherwise fall into the
    // timed part.
    images();
    for (auto _ : state)
    {
        state.PauseTiming();
        QString const folder = writeProject();
        AddDataToProjectAlgorithm algorithm;
        state.ResumeTiming();
        bool ok = algorithm.openProject(folder.toStdString());
        for (auto const& image : images())
            ok = algorithm.addData(*image, nullptr, {}, {}) && ok;
        // The call stands before `&& ok`, so the project is saved even after a failed add; the
        // other way round, the short circuit would leave the call out.
        ok = algorithm.saveProject() && ok;
        algorithm.closeProject();
        state.PauseTiming();
        if (!ok)
            state.SkipWithError("the held project failed");
        // SkipWithError does not leave the loop body, so the folder is removed after a failure
        // too.
        QDir(folder).removeRecursively();
        state.ResumeTiming();
    }
}

void throughImport(benchmark::State& state)
{
    images();
    // Filled before the loop, so the timed part is reading the record, importing and writing the
    // record back.
    std::vector<Import::Entry> entries;
    for (auto const& image : images())
    {
        Import::Entry entry;
        std::string path;
        image->properties().param("filename", path);
        entry.path = QString::fromStdString(path);
        entry.name = image->name();
        entries.push_back(entry);
    }
    for (auto _ : state)
    {
        state.PauseTiming();
        QString const folder = writeProject();
        state.ResumeTiming();
        // This local hides the function root() for the rest of the loop body, which is why the
        // folder is made before it.
        Properties root = ProjectHelpers::readRootProperties(folder);
        ProjectHelpers::ProjectDB db = ProjectHelpers::readProjectDB(std::move(root));
        auto project = Project::loadLocalProject(folder, db.project, false);
        Project::ImportResult const result = project->import(entries, false, Project::AllPixelwiseLayers, nullptr);
        // Filled from the project after the import, so the record written holds the new datasets,
        // as the held project's does after saveProject().
        ProjectHelpers::ProjectDB written;
        project->configuration(&written.project);
        bool const ok = ProjectHelpers::writeProjectDB(folder, std::move(written));
        state.PauseTiming();
        // A partial import counts as a failure too: 999 of the 1,000 files is an error.
        if (!ok || result.importedDatasets != imageCount)
            state.SkipWithError("the import failed");
        project.reset();
        QDir(folder).removeRecursively();
        state.ResumeTiming();
    }
}

}    // namespace

int main(int argc, char** argv)
{
    // Points the configuration folder into the temporary directory, replacing a value already set,
    // so that the user's own settings stay out of the run. It has to come before the code that
    // looks the folder up.
    setenv("XDG_CONFIG_HOME", (root().path() + "/config").toUtf8().constData(), 1);
    // images() asks the registry for "IO.NiftiIo" by name, so the registration has to come before
    // the benchmarks run.
    IO::registerIoAlgorithms();
    char const* const held = "add 1,000 images through a held project";
    char const* const import = "Project::import of the same 1,000 files";
    benchmark::RegisterBenchmark(held, throughHeldProject)->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(import, throughImport)->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The benchmark library adds "/iterations:1" to a name registered with Iterations(1), and the
    // reporter is asked for that full name. A different iteration count above needs the same
    // change here.
    auto const time = [&](char const* name, bool cpu) { return reporter.seconds(std::string(name) + "/iterations:1", cpu); };
    std::printf("\n%-44s %8.3f s (processor %7.3f s)\n", import, time(import, false), time(import, true));
    // Above 1 the held project is the slower one: 0.6 s against 0.4 s prints 1.50.
    std::printf("%-44s %8.3f s (processor %7.3f s)   ratio to Project::import %.2f (processor %.2f)\n", held, time(held, false), time(held, true),
                time(held, false) / time(import, false), time(held, true) / time(import, true));
    BenchComparison::row(held, "Project::import", time(held, false), time(import, false));
    benchmark::Shutdown();
    return 0;
}
