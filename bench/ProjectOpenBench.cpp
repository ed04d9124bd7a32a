// Opening a local project with 10,000 datasets (project.xml read, split and turned into a Project with its
// descriptors, layer records and tag values) against a plain ElementTree parse of the same file in Python
// (bench/elementtree_parse.py), the least a Python tool reading the file would do. Prints the ratio and checks the
// one-second budget for opening. "read project.xml only" is the platform's XML reader alone; "project from its read
// group only" is the model's share. "export selecting nothing" is the command line's `export` of the same project
// with the Database screen's saved filter matching no dataset: opening, filtering and closing, with the lock.
#include "app/ExportCommand.h"
#include "bench/ComparisonTable.h"
#include "export/ExportOptions.h"
#include "io/OutputFormats.h"
#include "model/DataDescriptor.h"
#include "model/Project.h"
#include "model/ProjectHelpers.h"
#include "sdk/io/IoAlgorithmRegistration.h"
#include "widgets/TagFilterState.h"
#include "bench/RecordingReporter.h"
#include "bench/ReferenceScript.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>

using namespace Ombrelix;

namespace {

// The benchmark names and row titles spell out 10,000 as text and do not follow a change made
// here.
constexpr int datasetCount = 10000;

// Two of the study's three layers; projectFolder() adds the geometric one. Label values are
// counted per layer, so Liver and Artery can both be 1.
Project::PixelwiseLayers pixelwiseLayers()
{
    auto labelType = [](char const* name, std::uint8_t value) {
        PixelwiseLabelType label;
        label.name = name;
        label.value = value;
        label.color = {1, 0.5, 0, 1};
        return label;
    };
    Project::PixelwiseLayers layers;
    layers.push_back(std::make_unique<PixelwiseLayer>("Organs", "", std::vector{labelType("Liver", 1), labelType("Spleen", 2)}));
    layers.push_back(std::make_unique<PixelwiseLayer>("Vessels", "", std::vector{labelType("Artery", 1)}));
    return layers;
}

/// A project like a large study's: three layers, three tags, 10,000 datasets with grouping, presets and tags, and
/// label maps stored for every tenth dataset.
QString const& projectFolder()
{
    // Static, so the study stays on disk until the program ends, for the benchmarks as well as for
    // the Python parse that follows them.
    static QTemporaryDir root;
    // Runs on the first call; later calls return the stored path, so all measurements read the
    // same project.xml.
    static QString const folder = [] {
        QString const path = root.path() + "/Study";
        Project::Settings settings;
        settings.name = "Large study";
        settings.path = path;
        settings.projectType = Flags<Project::ProjectType>{Project::Pixelwise, Project::GeometricAnnotations};
        settings.dataType = 0xF;
        Project::GeometricAnnotationLayers geometric;
        geometric.push_back(std::make_unique<GeometricAnnotationLayer>("Points", "", std::vector<GeometricAnnotationType>(2)));
        auto project = Project::createNewLocalProject(settings, pixelwiseLayers(), std::move(geometric));
        // The order of these three calls fixes the tag indices used for the datasets below: 0 is
        // Reviewed, 1 is Quality and 2 is Score.
        project->tagSystem().appendNewBoolTag("Reviewed", Qt::red);
        project->tagSystem().appendNewEnumTag("Quality", Qt::green, {"Good", "Fair", "Poor"});
        project->tagSystem().appendNewFloatTag("Score", Qt::blue);
        for (int i = 0; i < datasetCount; ++i)
        {
            ImageMetadata metadata;
            metadata.width = metadata.height = 512;
            // Runs from 200 to 299 and then starts again.
            metadata.slices = 200 + i % 100;
            metadata.images = 1;
            metadata.channels = 1;
            metadata.spacing = {0.7, 0.7, 1.5};
            metadata.patientName = "Patient^" + std::to_string(i / 4);
            metadata.seriesInstanceUID = "1.2.826.0.1.3680043." + std::to_string(i);
            // Integer division puts four datasets under a patient and two under an entry of the
            // second level: dataset 7 goes to P1 and S3. The 10,000 datasets make 2,500 patients
            // and 5,000 second-level entries.
            metadata.grouping = {"P" + std::to_string(i / 4) + "|||Patient", "S" + std::to_string(i / 2) + "|||CT - 2024-01-01", "X|||Axial"};
            DataSource source;
            // A path for the record alone: no image file is created for it.
            source.path = "/archive/study/case" + std::to_string(i) + ".nii.gz";
            source.loader = "IO.NiftiIo";
            auto descriptor = DataDescriptor::create(*project, QString("Case %1").arg(i), metadata, source);
            descriptor->viewerMetadata.windowingPresets = {{"Lung", 1500, -600}, {"Soft tissue", 400, 40}};
            // Dataset 7, for example, gets Reviewed false, Quality 1 ("Fair") and Score 1.0.
            descriptor->tagValues.setBool(0, i % 2 == 0);
            descriptor->tagValues.setEnum(1, std::size_t(i % 3));
            descriptor->tagValues.setFloat(2, float(i) / 7.0f);
            descriptor->comments = "Reviewed by the second reader";
            if (i % 10 == 0)
            {
                // Opening for writing creates an empty file, which the destructor closes at the
                // end of this block. Datasets 0, 10, 20 and so on get one, 1,000 in all.
                QFile labelMap(descriptor->pixelwiseRecords[0]->dataPath());
                labelMap.open(QIODevice::WriteOnly);
            }
            // The descriptor is moved away here, so whatever fills it has to come before.
            project->descriptors.push_back(std::move(descriptor));
        }
        ProjectHelpers::ProjectDB db;
        // The project's part of the record. The saved screen settings go into db.uiSettings below,
        // and both are written together at the end.
        project->configuration(&db.project);
        // The export's saved options take the datasets the Database screen shows, and its saved filter shows none.
        Export::ExportOptions exportOptions;
        exportOptions.filtering.selection = Export::ExportOptions::FilteringOptions::VisibleDatasets;
        // The options keep the address of the list's own element, so the list has to outlive them.
        // Without a "nii" entry the format stays at its default.
        for (IO::OutputFormat const& format : IO::outputFormats())
            if (format.extension == "nii")
                exportOptions.imageFormat = &format;
        // The filters hold one entry per tag type, here three, so this is read after the tags have
        // been added.
        std::size_t const tagCount = project->tagSystem().tagTypes().size();
        for (TagFilterState* filter : {&exportOptions.filtering.customDataFilter, &exportOptions.splitting.balanceDataFilter,
                                       &exportOptions.splitting.trainingSetFilter, &exportOptions.splitting.validationSetFilter})
            filter->filters.resize(tagCount);
        // An encoding for every layer, as the Export screen keeps them.
        for (auto const& layer : project->pixelwiseLayers)
            exportOptions.labelEncoding.pixelwiseEncoding.emplace_back().values.resize(layer->types().size());
        // With the loop above, the encodings get 2 values for Organs, 1 for Vessels and 2 for
        // Points.
        for (auto const& layer : project->geometricAnnotationLayers)
            exportOptions.labelEncoding.geometricAnnotationsEncoding.emplace_back().values.resize(layer->types().size());
        exportOptions.configuration(db.uiSettings.addSubProperties("export"));
        Properties& database = *db.uiSettings.addSubProperties("database");
        // This text is what shuts out the datasets: they are named "Case 0" to "Case 9999", and
        // neither their names nor their comments contain it.
        database.setParam("textFilter", std::string("no such case"));
        database.setParam("annotationFilter", 0);
        database.setParam("commentFilter", 0);
        TagFilterState tagFilter;
        tagFilter.filters.resize(tagCount);
        tagFilter.configuration(database.addSubProperties("tagFilter"));
        ProjectHelpers::writeProjectDB(path, db);
        return path;
    }();
    return folder;
}

// Times the three steps of opening together: reading the file, splitting it into a ProjectDB and
// making the Project. The two benchmarks after it time the first and the last step alone.
void openProject(benchmark::State& state)
{
    // The first call builds the whole study, so it has to stand before the loop to stay untimed.
    QString const& folder = projectFolder();
    for (auto _ : state)
    {
        // Both objects are held by pointers so that reset() can destroy them while the timing is
        // paused. As plain locals they would be destroyed at the end of the body, after
        // ResumeTiming().
        auto db = std::make_unique<ProjectHelpers::ProjectDB>(ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(folder)));
        auto project = Project::loadLocalProject(folder, db->project, true);
        state.PauseTiming();    // closing is not opening
        if (project->descriptors.size() != std::size_t(datasetCount))
            state.SkipWithError("the project lost datasets");
        project.reset();
        db.reset();
        state.ResumeTiming();
    }
}

void readFileOnly(benchmark::State& state)
{
    QString const& folder = projectFolder();
    for (auto _ : state)
    {
        // On the heap for the same reason as in openProject: freeing the property tree is not part
        // of reading.
        auto root = std::make_unique<Properties>(ProjectHelpers::readRootProperties(folder));
        state.PauseTiming();
        root.reset();
        state.ResumeTiming();
    }
}

void configureOnly(benchmark::State& state)
{
    QString const& folder = projectFolder();
    // Read once before the loop and const, so the iterations start from the same parsed data and
    // the time leaves out reading and splitting.
    ProjectHelpers::ProjectDB const db = ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(folder));
    for (auto _ : state)
    {
        auto project = Project::loadLocalProject(folder, db.project, true);
        state.PauseTiming();
        project.reset();
        state.ResumeTiming();
    }
}

// Runs the command in this process, without the start of a new one, and leaves nothing out of the
// timing: closing the project counts here, unlike in openProject.
void exportSelectingNothing(benchmark::State& state)
{
    QString const& folder = projectFolder();
    QTemporaryDir output;
    Dadoru::Args::ExportCommand command;
    command.projectPath = folder.toStdString();
    command.outputFolder = output.path().toStdString();
    for (auto _ : state)
    {
        std::ostringstream out;
        std::ostringstream err;
        // rfind with position 0 tests whether the output begins with this text. A run that
        // exported 12 datasets therefore fails as well, although its exit code is 0, because the
        // saved filter would not have been applied.
        if (Dadoru::runExportCommand(command, out, err) != 0 || out.str().rfind("Successfully exported 0 datasets (", 0) != 0)
            state.SkipWithError(("the export did not run: " + err.str()).c_str());
    }
}

/// ElementTree's parse of the file, timed by the script itself (best of `repeats`).
double elementTreeSeconds(int repeats)
{
    // NAN rather than 0 as the last argument: a NaN time carries through the divisions in main, so
    // the ratios come out as nan instead of looking like measurements.
    return BenchReference::pythonSeconds({BenchReference::scriptBeside(__FILE__, "elementtree_parse.py"),
                                          (projectFolder() + "/project.xml").toStdString(), std::to_string(repeats)},
                                         NAN);
}

}    // namespace

int main(int argc, char** argv)
{
    IO::registerIoAlgorithms();    // as the command line does: the export's formats are those of registered writers
    // The names are used again below to look the times up, so a change of name or iteration count
    // has to be made in both places.
    benchmark::RegisterBenchmark("open project (10,000 datasets)", openProject)->Iterations(5)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("read project.xml only", readFileOnly)->Iterations(5)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("project from its read group only", configureOnly)->Iterations(5)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("export selecting nothing (10,000 datasets)", exportSelectingNothing)->Iterations(5)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // The library appends "/iterations:5" to the registered name, and the reporter is asked for
    // the name in that form.
    double const open = reporter.seconds("open project (10,000 datasets)/iterations:5");
    double const read = reporter.seconds("read project.xml only/iterations:5");
    double const configure = reporter.seconds("project from its read group only/iterations:5");
    double const exportNothing = reporter.seconds("export selecting nothing (10,000 datasets)/iterations:5");
    // Run after the benchmarks, so the Python process does not compete with them for the
    // processor. Its 5 repeats equal their iteration count.
    double const elementTree = elementTreeSeconds(5);
    std::printf("\nproject.xml: %.1f MB, %d datasets\n", double(QFileInfo(projectFolder() + "/project.xml").size()) / 1e6, datasetCount);
    std::printf("%-44s %10.3f s\n", "ElementTree parse (Python, best of 5)", elementTree);
    // Above 1 is slower than Python: 0.30 s against 0.20 s prints 1.50.
    std::printf("%-44s %10.3f s   ratio to ElementTree %.2f\n", "read project.xml into a property tree", read, read / elementTree);
    std::printf("%-44s %10.3f s\n", "make the project from its read group", configure);
    std::printf("%-44s %10.3f s   ratio to ElementTree %.2f\n", "open the project (read, split, configure)", open, open / elementTree);
    std::printf("%-44s %10.3f s   ratio to ElementTree %.2f\n", "export selecting nothing (command line)", exportNothing, exportNothing / elementTree);
    // Exactly 1 s still meets the budget. A NaN time prints EXCEEDED, as comparisons with NaN are
    // false.
    std::printf("budget for opening: 1 s -> %s\n", open <= 1.0 ? "met" : "EXCEEDED");
    BenchComparison::row("read a 10,000-dataset project.xml", "ElementTree's parse", read, elementTree);
    BenchComparison::row("open a 10,000-dataset project", "ElementTree's parse", open, elementTree);
    BenchComparison::row("open, filter and close a 10,000-dataset project by the command line (export selecting nothing)", "ElementTree's parse",
                         exportNothing, elementTree);
    benchmark::Shutdown();
    return 0;
}
