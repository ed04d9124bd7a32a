// The annotation screen on Mesa's llvmpipe, timed as a user meets it:
// - a click on a CT in the small gallery until the screen's first frame of it is drawn, against the load of the same
//   dataset alone (the file read and the working copy, with nothing shown), for NIfTI volumes of 512 x 512 x 300,
//   64 x 80 x 48 and 128 x 128 x 40 (where what the screen does besides the load shows most) and a linked DICOM
//   series of 128 x 128 x 40 (imported as the DICOM page does), and against the load with a bare display's
//   first frame of it (what showing it costs anywhere on this GPU); a large volume's first 3D frame is coarse, and the
//   time until the sharp one is a counter;
// - Page Down through a 200-frame 2D+t series, each step until the frame is drawn, against setting the focused
//   frame of a bare display and drawing it.
// Needs a display: run under Xvfb with QT_QPA_PLATFORM=xcb; without OpenGL it says so and times nothing.
#include "annotation/AnnotationView.h"
#include "app/RezudediDeruvu.h"
#include "bench/ComparisonTable.h"
#include "bench/DicomSlices.h"
#include "bench/OrgansProject.h"
#include "bench/RecordingReporter.h"
#include "bench/SyntheticCt.h"
#include "files/ImportEntry.h"
#include "io/OutputFormats.h"
#include "io/SingleDatasetExport.h"
#include "model/DataDescriptor.h"
#include "model/DataSet.h"
#include "model/Project.h"
#include "model/ProjectSortFilter.h"
#include "model/ThumbnailLoader.h"
#include "sdk/core/Filesystem.h"
#include "sdk/core/GlobalSettings.h"
#include "sdk/gl/ContextManager.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/ReaderProcess.h"
#include "sdk/view/GlVolumeView.h"
#include "sdk/view/ImageView3D.h"
#include "sdk/view/QtDisplayWidget.h"
#include "sdk/view/RadiologyDisplay.h"
#include "utils/DadoruSettings.h"
#include "widgets/GalleryWidget.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QTemporaryDir>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <cstdio>
#include <stdexcept>

using namespace Ombrelix;

namespace {

using Clock = std::chrono::steady_clock;

IO::OutputFormat const& niftiFormat()
{
    for (IO::OutputFormat const& format : IO::outputFormats())
        if (format.extension == "nii")
            return format;
    throw std::runtime_error("no NIfTI output format");
}

double seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

/// Where a project's datasets come from: NIfTI files, or DICOM series linked as the DICOM page of the import links them.
enum class Source
{
    Nifti,
    Dicom,
};

/// Writes the volume as a DICOM series of its own in `folder` and returns the location the DICOM page would import.
QString writeDicomSeries(SharedImageSet const& image, QString const& folder, int number)
{
    if (!QDir().mkpath(folder))
        throw std::runtime_error("could not make the series folder");
    MemImage const& voxels = *image.mem(0);
    std::string const study = "1.2.826.0.1.3680043.10.7";
    std::string const series = study + "." + std::to_string(number);
    BenchDicom::SliceLayout layout{voxels.width(), voxels.height(), 0.7, 1.0};
    std::size_t const sliceElements = std::size_t(voxels.width()) * std::size_t(voxels.height());
    std::string pixels(sliceElements * 2, '\0');
    for (int slice = 0; slice < voxels.slices(); ++slice)
    {
        auto* stored = reinterpret_cast<std::int16_t*>(pixels.data());
        for (std::size_t index = 0; index < sliceElements; ++index)
            stored[index] = std::int16_t(voxels.valueAsDouble(std::size_t(slice) * sliceElements + index) + 1024);
        BenchDicom::writeCtSlice(QString("%1/%2.dcm").arg(folder).arg(slice, 4, 10, QChar('0')).toStdString(), study, series, number, slice, pixels,
                                 layout);
    }
    Filesystem::Url location{Filesystem::Path(folder.toStdString())};
    location.appendSubquery({"series", series});
    return QString::fromStdString(location.string());
}

/// A local project of two CT volumes of `size` with label maps, their sources NIfTI files or linked DICOM series.
struct CtProject
{
    CtProject(Eigen::Vector3i const& size, Source source)
    {
        project = BenchProjects::createOrgansProject(root.path() + "/project", "Annotation bench");
        for (int i = 0; i < 2; ++i)
        {
            BenchProjects::CtVolume const volume = BenchProjects::syntheticCt(size, {0.7, 0.7, 1.0}, std::uint32_t(i + 1));
            Import::Entry entry;
            if (source == Source::Nifti)
            {
                entry.path = root.path() + QString("/ct%1.nii").arg(i);
                if (!IO::exportSharedImageSet(*volume.image, niftiFormat(), entry.path, nullptr))
                    throw std::runtime_error("could not write the sources");
            }
            else
            {
                entry.path = writeDicomSeries(*volume.image, root.path() + QString("/dicom/series%1").arg(i), i + 1);
                entry.loaderId = "DICOM.DicomIOAlgorithmFolder";
            }
            Project::ImportResult const imported = project->import({entry}, false, Project::AllPixelwiseLayers, nullptr);
            if (imported.importedDatasets != 1)
                throw std::runtime_error("could not import the sources: " + (imported.errors.empty() ? std::string() : imported.errors.front()));
            if (!project->descriptors.back()->pixelwise(0)->saveLabelMap(*volume.labels, true, "", nullptr))
                throw std::runtime_error("could not store a label map");
        }
    }

    QTemporaryDir root;
    std::unique_ptr<Project> project;
};

/// The datasets the benchmarks open: their size and where they come from.
struct Case
{
    std::string name;
    Eigen::Vector3i size;
    Source source;
    int iterations;
};

std::vector<Case> const& cases()
{
    static std::vector<Case> const all = {
        {"NIfTI (512 x 512 x 300)", {512, 512, 300}, Source::Nifti, 6},
        {"NIfTI (64 x 80 x 48)", {64, 80, 48}, Source::Nifti, 20},
        {"NIfTI (128 x 128 x 40)", {128, 128, 40}, Source::Nifti, 20},
        {"linked DICOM series (128 x 128 x 40)", {128, 128, 40}, Source::Dicom, 20},
    };
    return all;
}

CtProject& ctProject(std::size_t caseIndex)
{
    static std::map<std::size_t, std::unique_ptr<CtProject>> projects;
    std::unique_ptr<CtProject>& made = projects[caseIndex];
    if (!made)
        made = std::make_unique<CtProject>(cases()[caseIndex].size, cases()[caseIndex].source);
    return *made;
}

/// The annotation screen of a project, shown at the size every benchmark here gives it.
struct ShownScreen
{
    explicit ShownScreen(Project& project) : sortFilter(project), screen(project, sortFilter, thumbnails, false)
    {
        screen.resize(1400, 900);
        screen.show();
        QApplication::processEvents();
    }

    ProjectSortFilter sortFilter;
    ThumbnailLoader thumbnails{10, false};
    AnnotationView screen;
};

/// Clicks the other dataset in the small gallery until the display drew its first frame.
void galleryClickToFirstFrame(benchmark::State& state, std::size_t caseIndex)
{
    Project& project = *ctProject(caseIndex).project;
    ShownScreen shown(project);
    AnnotationView& screen = shown.screen;
    int next = 0;
    double untilSharp = 0.0;
    for (auto _ : state)
    {
        GalleryWidget<DataDescriptor>* gallery = screen.gallery();
        // The gallery's order is the project's sort order, which need not be the order the datasets were added in.
        DataDescriptor const* const clicked = gallery->elements()[std::size_t(next)];
        Clock::time_point const start = Clock::now();
        gallery->selectionModel()->select(gallery->galleryModel()->index(next), QItemSelectionModel::ClearAndSelect);
        benchmark::DoNotOptimize(screen.displayWidget()->grabFramebuffer());
        state.SetIterationTime(seconds(start));
        if (!screen.currentDataSet() || &screen.currentDataSet()->descriptor != clicked)
            state.SkipWithError("the clicked dataset was not shown");
        // A large volume's first 3D frame is coarse; the sharp one follows in the event loop, before the next click.
        GlVolumeView const& volume = screen.display().volumeView().volumeView();
        if (volume.sharpFramePending())
        {
            Clock::time_point const deadline = Clock::now() + std::chrono::seconds(30);
            while (volume.sharpFramePending() && Clock::now() < deadline)
                QApplication::processEvents();
            benchmark::DoNotOptimize(screen.displayWidget()->grabFramebuffer());
        }
        untilSharp += seconds(start);
        next = 1 - next;
    }
    state.counters["until sharp (ms)"] = benchmark::Counter(untilSharp * 1e3 / double(state.iterations()));
    project.unloadCurrentDataSet(nullptr);
}

/// The reference: the same dataset loaded, nothing shown.
void dataSetLoadAlone(benchmark::State& state, std::size_t caseIndex)
{
    Project& project = *ctProject(caseIndex).project;
    int next = 0;
    for (auto _ : state)
    {
        Clock::time_point const start = Clock::now();
        Utils::Expected<std::unique_ptr<DataSet>> loaded = DataSet::load(*project.descriptors[std::size_t(next)], nullptr);
        state.SetIterationTime(seconds(start));
        if (!loaded || !*loaded)
            state.SkipWithError("the dataset did not load");
        next = 1 - next;
    }
}

/// The second reference: the same dataset loaded and drawn by a bare display of the size the screen gives its display
/// (every view, the 3D view sharp), which is what showing it costs anywhere on this GPU.
void loadAndBareDisplayFirstFrame(benchmark::State& state, std::size_t caseIndex)
{
    Project& project = *ctProject(caseIndex).project;
    QSize const displaySize = ShownScreen(project).screen.displayWidget()->size();
    GUI::RadiologyDisplay display;
    GUI::QtDisplayWidget widget(display);
    widget.resize(displaySize);
    widget.show();
    QApplication::processEvents();
    int next = 0;
    for (auto _ : state)
    {
        Clock::time_point const start = Clock::now();
        Utils::Expected<std::unique_ptr<DataSet>> loaded = DataSet::load(*project.descriptors[std::size_t(next)], nullptr);
        if (!loaded || !*loaded)
        {
            state.SkipWithError("the dataset did not load");
            break;
        }
        DataSet& set = **loaded;
        DataList shown({set.image.get()});
        if (DataSet::PixelwiseData* const labels = set.pixelwise(); labels && labels->labelMap)
            shown.add(labels->labelMap.get());
        for (GUI::View* view : display.views())
        {
            view->setVisibleData(shown);
            view->reset();
        }
        benchmark::DoNotOptimize(widget.grabFramebuffer());
        state.SetIterationTime(seconds(start));
        for (GUI::View* view : display.views())
            view->setVisibleData(DataList());
        next = 1 - next;
    }
}

constexpr int seriesFrames = 200;

std::unique_ptr<SharedImageSet> series()
{
    auto set = std::make_unique<SharedImageSet>();
    for (int frame = 0; frame < seriesFrames; ++frame)
    {
        BenchProjects::CtVolume volume = BenchProjects::syntheticCt({512, 512, 1}, {0.7, 0.7, 1.0}, std::uint32_t(frame + 1));
        set->add(volume.image->getShared(0));
    }
    set->setModality(Data::Modality::Ultrasound);
    return set;
}

/// Page Down through the series on the screen, one frame per key press, each until drawn.
void pageDownThroughSeries(benchmark::State& state)
{
    QTemporaryDir root;
    auto project = BenchProjects::createOrgansProject(root.path() + "/series", "Series bench");
    auto image = series();
    project->descriptors.push_back(DataDescriptor::create(*project, "series", imageMetadataFromImageSet(*image), DataSource()));
    ShownScreen shownScreen(*project);
    AnnotationView& screen = shownScreen.screen;
    if (!project->setCurrentDataSet(DataSet::load(*project->descriptors.back(), std::move(image), {}, true)))
        throw std::runtime_error("could not show the series");
    QApplication::processEvents();
    SharedImageSet& shown = *screen.currentDataSet()->image;
    for (auto _ : state)
    {
        if (shown.focus() == 0)
            shown.setFocus(seriesFrames - 1);
        QKeyEvent pageDown(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
        Clock::time_point const start = Clock::now();
        screen.inputEvent(&pageDown);
        benchmark::DoNotOptimize(screen.displayWidget()->grabFramebuffer());
        state.SetIterationTime(seconds(start));
    }
    project->unloadCurrentDataSet(nullptr);
}

/// The reference: a bare display of the series, its focused frame set and drawn.
void bareDisplayFrameStep(benchmark::State& state)
{
    auto image = series();
    GUI::RadiologyDisplay display;
    for (GUI::View* view : display.views())
        view->setVisibleData(DataList({image.get()}));
    GUI::QtDisplayWidget widget(display);
    widget.resize(1000, 800);
    widget.show();
    QApplication::processEvents();
    display.imageView2D().reset();
    for (auto _ : state)
    {
        int const frame = image->focus() == 0 ? seriesFrames - 1 : image->focus() - 1;
        Clock::time_point const start = Clock::now();
        image->setFocus(frame);
        benchmark::DoNotOptimize(widget.grabFramebuffer());
        state.SetIterationTime(seconds(start));
    }
}

}    // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    qputenv("HOME", home.path().toUtf8());
    QApplication application(argc, argv);
    // As the application does when it starts: the first click finds a reader ready.
    IO::startIdleReaders();
    if (!GL::runWithOpenGL([] {}))
    {
        std::printf("bench_annotation_screen needs OpenGL 4.1: run it under Xvfb with QT_QPA_PLATFORM=xcb\n");
        return 0;
    }
    GlobalSettings::init("OmbrelixBench", "AnnotationScreen");
    Dadoru::RezudediDeruvu::registerGlobals();
    {
        DadoruSettings settings;    // one frame per Page Down; stored when it goes
        settings.m_pageStep = 1u;
    }
    for (std::size_t index = 0; index < cases().size(); ++index)
    {
        Case const& c = cases()[index];
        std::string const dataset = ", " + c.name;
        benchmark::RegisterBenchmark(("gallery click to the first drawn frame" + dataset).c_str(), galleryClickToFirstFrame, index)
            ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(c.iterations);
        benchmark::RegisterBenchmark(("reference: the dataset load alone" + dataset).c_str(), dataSetLoadAlone, index)
            ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(c.iterations);
        benchmark::RegisterBenchmark(("reference: the load and a bare display's first frame" + dataset).c_str(), loadAndBareDisplayFirstFrame, index)
            ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(c.iterations);
    }
    benchmark::RegisterBenchmark("Page Down through a 200-frame series", pageDownThroughSeries)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);
    benchmark::RegisterBenchmark("reference: a bare display's frame step", bareDisplayFrameStep)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    // Each timed work is followed by its references.
    auto const& runs = reporter.runs();
    auto const isReference = [](auto const& run) { return run.name.rfind("reference: ", 0) == 0; };
    for (std::size_t i = 0; i < runs.size(); ++i)
        for (std::size_t r = i + 1; r < runs.size() && isReference(runs[r]) && !isReference(runs[i]); ++r)
        {
            std::printf("%-45s %9.1f ms  %.2fx %s (%.1f ms)\n", runs[i].name.c_str(), runs[i].realSeconds * 1e3,
                        runs[i].realSeconds / runs[r].realSeconds, runs[r].name.c_str(), runs[r].realSeconds * 1e3);
            BenchComparison::row(runs[i].name, runs[r].name.substr(runs[r].name.find(": ") + 2), runs[i].realSeconds, runs[r].realSeconds);
        }
    benchmark::Shutdown();
    return 0;
}
