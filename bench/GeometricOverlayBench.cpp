// One slice view on Mesa's llvmpipe drawing 1,000 landmarks, 1,000 boxes and 1,000 line measurements of the shown
// frame (names and lengths written) against the same view without annotations, each into a 512 x 512 target and
// timed to the finished frame. Three kinds of frames: the same view drawn again, where the view shows the picture it
// kept of the unchanged overlays (as while painting or moving the cursor); the view dragged by 4 pixels before each
// frame, 64 frames one way and 64 back, where it shows that picture moved and makes it anew when the pan goes beyond
// its reach; and the view zoomed in or out by a tenth before each frame, where the overlays are drawn anew. The
// summary prints each and its ratio to the empty view moved alike.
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

/// Drags the view's plane by 4 pixels, 64 times to the right, then 64 times back, as a user's pan.
void dragByFourPixels()
{
    constexpr int framesEachWay = 64;
    static int frame = 0;
    double const step = (frame++ / framesEachWay) % 2 == 0 ? 4.0 : -4.0;
    GlSliceView& view = scene().view().sliceView();
    Slice slice = view.glSlice().slice();
    slice.setCenter(slice.center() + slice.pose().block<3, 1>(0, 0) * (step * view.worldPerPixel()));
    view.glSlice().setSlice(slice);
}

/// Zooms the view in by a tenth, and out again at the next call.
void zoomByATenth()
{
    static bool in = true;
    GlSliceView& view = scene().view().sliceView();
    view.setZoom(in ? view.zoom() * 1.1 : view.zoom() / 1.1);
    in = !in;
}

/// What changes before each frame.
enum class Motion
{
    None,
    Drag,
    Zoom
};

void drawFrames(benchmark::State& state, std::string const& name, bool annotated, bool labelled, Motion motion)
{
    scene().shared.landmarkSettings.showNames = labelled;
    scene().shared.lineSettings.showNames = labelled;
    scene().shared.lineSettings.showLength = labelled;
    scene().showAnnotations(annotated);
    std::function<void()> const beforeFrame = motion == Motion::Drag ? dragByFourPixels
                                              : motion == Motion::Zoom ? zoomByATenth
                                                                       : std::function<void()>();
    double const ms = BenchFrames::drawFrames(state, scene().view(), QSize(size, size), beforeFrame);
    scene().showAnnotations(false);
    if (state.iterations() > 0 && ms > 0.0)
        meanMs()[name] = ms;
}

/// The frames timed: the empty view and the annotations with and without names and lengths (what the text costs),
/// each drawn again unchanged, dragged and zoomed. The summary's key, the benchmark's name, what it draws.
struct FrameKind
{
    char const* key;
    char const* benchmark;
    bool annotated;
    bool labelled;
    Motion motion;
};
constexpr FrameKind frameKinds[] = {
    {"empty", "emptySliceView", false, true, Motion::None},
    {"annotated", "annotatedSliceView", true, true, Motion::None},
    {"unlabelled", "unlabelledSliceView", true, false, Motion::None},
    {"empty dragged", "emptySliceViewDragged", false, true, Motion::Drag},
    {"annotated dragged", "annotatedSliceViewDragged", true, true, Motion::Drag},
    {"unlabelled dragged", "unlabelledSliceViewDragged", true, false, Motion::Drag},
    {"empty zoomed", "emptySliceViewZoomed", false, true, Motion::Zoom},
    {"annotated zoomed", "annotatedSliceViewZoomed", true, true, Motion::Zoom},
    {"unlabelled zoomed", "unlabelledSliceViewZoomed", true, false, Motion::Zoom},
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
            drawFrames(state, kind.key, kind.annotated, kind.labelled, kind.motion);
        })->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
    if (GL::runWithOpenGL([] {}))
        keepPictures();
    if (!BenchFrames::runBenchmarks(argc, argv, "bench_geometric_overlays"))
        return 0;
    auto const figure = [](std::string const& name) { return meanMs().count(name) ? meanMs()[name] : std::nan(""); };
    std::printf("\nslice view 512 x 512 on llvmpipe (ms per frame):\n");
    struct Motions
    {
        char const* heading;
        char const* suffix;
        char const* row;
        char const* reference;
    };
    for (Motions const& motion : {Motions{"drawn again unchanged", "", "unchanged", "the empty view"},
                                  Motions{"dragged by 4 pixels before each frame", " dragged", "dragged", "the empty view dragged"},
                                  Motions{"zoomed by a tenth before each frame", " zoomed", "zoomed", "the empty view zoomed"}})
    {
        double const empty = figure(std::string("empty") + motion.suffix);
        double const annotated = figure(std::string("annotated") + motion.suffix);
        double const unlabelled = figure(std::string("unlabelled") + motion.suffix);
        std::printf("  %s:\n", motion.heading);
        std::printf("    without annotations (reference)   %8.2f\n", empty);
        std::printf("    1,000 landmarks, boxes and lines  %8.2f   %.2fx the reference\n", annotated, annotated / empty);
        std::printf("    the same without names, lengths   %8.2f   %.2fx the reference\n", unlabelled, unlabelled / empty);
        BenchComparison::row(std::string("slice view frame with 1,000 landmarks, boxes and lines, ") + motion.row, motion.reference,
                             annotated / 1e3, empty / 1e3);
        BenchComparison::row(std::string("the same without names and lengths, ") + motion.row, motion.reference, unlabelled / 1e3,
                             empty / 1e3);
    }
    return 0;
}
