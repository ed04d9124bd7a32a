// One slice view on Mesa's llvmpipe drawing 1,000 landmarks, 1,000 boxes and 1,000 line measurements of the shown
// frame (names and lengths written) against the same view without annotations, each into a 512 x 512 target and
// timed to the finished frame. Two kinds of frames: the same view drawn again, where the view shows the picture it
// kept of the unchanged overlays (as while painting or moving the cursor), and the view moved by one pixel before
// each frame (panning), where the overlays are drawn anew. The summary prints each and its ratio to the empty view
// of the same kind.
// Needs a display: run under Xvfb with QT_QPA_PLATFORM=xcb; without OpenGL it says so and times nothing.
// With OMBRELIX_RENDER_DIR set it first keeps the annotated frame as "geometric-overlays.png" there (and as the first
// frame after a change draws it, "geometric-overlays-drawn.png"), for a person to compare with another build's.
#include "bench/ComparisonTable.h"
#include "model/DataSet.h"
#include "model/Project.h"
#include "bench/GlFrameTiming.h"
#include "sdk/gl/ContextManager.h"
#include "sdk/image/DisplayOptions.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/view/RadiologyDisplay.h"
#include "tools/AnnotationActionSharedState.h"
#include "tools/GlBoundingBoxes.h"
#include "tools/GlLandmarks.h"
#include "tools/GlLineMeasurements.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QImage>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>

using namespace Ombrelix;

namespace {

constexpr int size = 512;
constexpr int perKind = 1000;

GeometricAnnotationType typeOf(char const* name, Eigen::Vector4d const& colour, GeometricAnnotationKind kind)
{
    GeometricAnnotationType type;
    type.name = name;
    type.color = colour;
    type.kind = kind;
    return type;
}

/// A 512 x 512 x 64 volume of a project with one geometric layer, its middle slice holding 1,000 annotations of
/// each kind at random places.
struct Scene
{
    Scene()
    {
        project = std::make_unique<Project>(false, Project::InMemory, nullptr);
        project->settings.projectType = Project::GeometricAnnotations;
        Project::GeometricAnnotationLayers layers;
        layers.push_back(std::make_unique<GeometricAnnotationLayer>(
            "Findings", "FindingsLayer01",
            std::vector{typeOf("Point", {0, 0, 1, 1}, GeometricAnnotationKind::Landmark),
                        typeOf("Lesion", {1, 1, 0, 1}, GeometricAnnotationKind::BoundingBox),
                        typeOf("Ruler", {0, 1, 0, 1}, GeometricAnnotationKind::LineMeasurement)}));
        project->geometricAnnotationLayers = std::move(layers);
        project->activeGeometricAnnotations = 0;
        ImageMetadata metadata;
        metadata.width = size;
        metadata.height = size;
        metadata.slices = 64;
        metadata.images = 1;
        metadata.channels = 1;
        DataSource source;
        source.path = "/data/volume.nii";
        source.loader = "IO.NiftiIo";
        project->descriptors.push_back(DataDescriptor::create(*project, "Volume", metadata, std::move(source)));
        DataDescriptor& descriptor = *project->descriptors.back();

        ImageDescriptor pixels(PixelType::Short, {size, size, 64});
        pixels.setSpacing({1, 1, 1}, true);
        auto image = std::make_unique<SharedImageSet>();
        image->add(MemImage::create(pixels));
        LazyInstantiatedDataComponent<DisplayOptions2d, Data>::get(*image)->setWindow(400.0);
        if (!project->setCurrentDataSet(DataSet::load(descriptor, std::move(image), {}, true)))
            std::abort();
        dataSet = project->currentDataSet.get();

        std::mt19937 random(7);
        std::uniform_real_distribution<double> place(10.0, size - 40.0);
        std::vector<GeometricAnnotation> frame;
        for (int i = 0; i < perKind; ++i)
        {
            Eigen::Vector3d const at(place(random), place(random), 32.0);
            frame.push_back({0, at});
            frame.push_back({1, Geometry::AlignedBox(at, at + Eigen::Vector3d(20, 12, 6))});
            frame.push_back({2, Geometry::LineSegment(at, at + Eigen::Vector3d(25, 5, 0))});
        }
        dataSet->geometricAnnotations()->setFrameData(0, frame);

        view().setVisibleData({dataSet->image.get()});
        view().glView().setViewport({0, 0, size, size}, size);
        view().reset();
        landmarks.setData(dataSet);
        boxes.setData(dataSet);
        lines.setData(dataSet);
    }

    ImageView2D& view() { return display.sliceView(0); }
    void showAnnotations(bool shown)
    {
        for (GlObject* overlay : std::initializer_list<GlObject*>{&boxes, &lines, &landmarks})
            if (shown)
                view().glView().addObject(overlay);
            else
                view().glView().removeObject(overlay);
    }

    std::unique_ptr<Project> project;
    DataSet* dataSet = nullptr;
    AnnotationActionSharedState shared;
    GlLandmarks landmarks{shared.landmarkSettings};
    GlBoundingBoxes boxes;
    GlLineMeasurements lines{shared.lineSettings};
    GUI::RadiologyDisplay display;
};

Scene& scene()
{
    static Scene instance;
    return instance;
}

std::map<std::string, double>& meanMs()
{
    static std::map<std::string, double> figures;
    return figures;
}

/// Moves the view's plane one pixel to the right, and back at the next call.
void panByOnePixel()
{
    static double step = 1.0;
    GlSliceView& view = scene().view().sliceView();
    Slice slice = view.glSlice().slice();
    slice.setCenter(slice.center() + slice.pose().block<3, 1>(0, 0) * (step * view.worldPerPixel()));
    view.glSlice().setSlice(slice);
    step = -step;
}

void drawFrames(benchmark::State& state, std::string const& name, bool annotated, bool labelled, bool panned)
{
    scene().shared.landmarkSettings.showNames = labelled;
    scene().shared.lineSettings.showNames = labelled;
    scene().shared.lineSettings.showLength = labelled;
    scene().showAnnotations(annotated);
    double const ms = BenchFrames::drawFrames(state, scene().view(), QSize(size, size), panned ? panByOnePixel : std::function<void()>());
    scene().showAnnotations(false);
    if (state.iterations() > 0 && ms > 0.0)
        meanMs()[name] = ms;
}

/// The frames timed: the empty view and the annotations with and without names and lengths (what the text costs),
/// each drawn again unchanged and moved before each frame. The summary's key, the benchmark's name, what it draws.
struct FrameKind
{
    char const* key;
    char const* benchmark;
    bool annotated;
    bool labelled;
    bool panned;
};
constexpr FrameKind frameKinds[] = {
    {"empty", "emptySliceView", false, true, false},
    {"annotated", "annotatedSliceView", true, true, false},
    {"unlabelled", "unlabelledSliceView", true, false, false},
    {"empty panned", "emptySliceViewPanned", false, true, true},
    {"annotated panned", "annotatedSliceViewPanned", true, true, true},
    {"unlabelled panned", "unlabelledSliceViewPanned", true, false, true},
};

/// The annotated frame with names and lengths, kept as pictures when OMBRELIX_RENDER_DIR names a folder: as the
/// first frame draws the overlays ("geometric-overlays-drawn.png") and as the frames after show the view's kept
/// picture of them ("geometric-overlays.png").
void keepPictures()
{
    QString const folder = qEnvironmentVariable("OMBRELIX_RENDER_DIR");
    if (folder.isEmpty())
        return;
    scene().showAnnotations(true);
    for (char const* name : {"geometric-overlays-drawn.png", "geometric-overlays.png", "geometric-overlays.png"})
    {
        Utils::Expected<QImage> const picture = scene().view().screenshot(QSize(size, size));
        QString const path = QDir(folder).filePath(name);
        if (!picture || !QDir().mkpath(folder) || !picture->save(path))
            std::printf("could not keep the picture in %s\n", qPrintable(path));
    }
    scene().showAnnotations(false);
}

}    // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    for (FrameKind const& kind : frameKinds)
        benchmark::RegisterBenchmark(kind.benchmark, [kind](benchmark::State& state) {
            drawFrames(state, kind.key, kind.annotated, kind.labelled, kind.panned);
        })->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
    if (GL::runWithOpenGL([] {}))
        keepPictures();
    if (!BenchFrames::runBenchmarks(argc, argv, "bench_geometric_overlays"))
        return 0;
    auto const figure = [](char const* name) { return meanMs().count(name) ? meanMs()[name] : std::nan(""); };
    double const empty = figure("empty");
    double const annotated = figure("annotated");
    double const unlabelled = figure("unlabelled");
    double const emptyPanned = figure("empty panned");
    double const annotatedPanned = figure("annotated panned");
    double const unlabelledPanned = figure("unlabelled panned");
    std::printf("\nslice view 512 x 512 on llvmpipe (ms per frame):\n");
    std::printf("  drawn again unchanged:\n");
    std::printf("    without annotations (reference)   %8.2f\n", empty);
    std::printf("    1,000 landmarks, boxes and lines  %8.2f   %.2fx the reference\n", annotated, annotated / empty);
    std::printf("    the same without names, lengths   %8.2f   %.2fx the reference\n", unlabelled, unlabelled / empty);
    std::printf("  moved by one pixel before each frame:\n");
    std::printf("    without annotations (reference)   %8.2f\n", emptyPanned);
    std::printf("    1,000 landmarks, boxes and lines  %8.2f   %.2fx the reference\n", annotatedPanned, annotatedPanned / emptyPanned);
    std::printf("    the same without names, lengths   %8.2f   %.2fx the reference\n", unlabelledPanned, unlabelledPanned / emptyPanned);
    BenchComparison::row("slice view frame with 1,000 landmarks, boxes and lines, unchanged", "the empty view", annotated / 1e3, empty / 1e3);
    BenchComparison::row("the same without names and lengths", "the empty view", unlabelled / 1e3, empty / 1e3);
    BenchComparison::row("slice view frame with 1,000 landmarks, boxes and lines, panned", "the empty view panned", annotatedPanned / 1e3,
                         emptyPanned / 1e3);
    BenchComparison::row("the same without names and lengths, panned", "the empty view panned", unlabelledPanned / 1e3, emptyPanned / 1e3);
    return 0;
}
