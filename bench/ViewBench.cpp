// Drawing on Mesa's llvmpipe (the software OpenGL of CI and of machines without a GPU): one slice view and one
// volume-view frame of a 512 x 512 x 300 CT-like volume with a label map, each into a 512 x 512 target, timed to
// the finished frame. The first upload of the volumes is done before timing. The targets are the first
// measurements on the 8-core development machine; each benchmark reports its time as a ratio to its target (time_vs_target, below 1 is faster).
// The volume view is timed as a user sees it: the full-quality frame, the frame drawn while the user drags (low
// quality), and, as the reference in the same run, the full-quality frame taking every sample (no leaps over empty
// blocks, the way the view drew before). A summary prints the ratios.
// A brush stroke is timed dab by dab with and without the 3D view open: each dab painted, the axial view drawn and,
// with the 3D view, the volume view's textures and block maxima brought up to date (the ray casting itself is the
// volume-view frame above); once with each dab naming its box, once marking the whole frame changed (as every edit
// did before).
// Needs a display: run under Xvfb with QT_QPA_PLATFORM=xcb; without OpenGL it says so and times nothing.
#include "bench/ComparisonTable.h"
#include "bench/GlFrameTiming.h"
#include "sdk/gl/ContextManager.h"
#include "sdk/image/DisplayOptions.h"
#include "sdk/image/LabelDataComponent.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/LabelPainter.h"
#include "sdk/view/GlIsolineRenderer.h"
#include "sdk/view/ImageTextures.h"
#include "sdk/view/RadiologyDisplay.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>

using namespace Ombrelix;

namespace {

constexpr int width = 512;
constexpr int height = 512;
constexpr int slices = 300;

// Milliseconds per frame first measured on llvmpipe (Mesa 22.3, LLVM 15, 8 cores, 512 x 512 target).
constexpr double sliceTargetMs = 14.3;
constexpr double volumeTargetMs = 897.0;
/// While the user drags, a frame must come within this time.
constexpr double interactiveTargetMs = 100.0;

/// A body of water with a bone sphere and two labelled organs, 0.7 x 0.7 x 1 mm voxels.
struct Scene
{
    Scene()
    {
        auto values = std::make_unique<TypedImage<std::int16_t>>(Eigen::Vector3i(width, height, slices));
        auto labelValues = std::make_unique<TypedImage<std::uint8_t>>(Eigen::Vector3i(width, height, slices));
        for (auto* image : {static_cast<Image*>(values.get()), static_cast<Image*>(labelValues.get())})
            image->setSpacing({0.7, 0.7, 1.0}, true);
        for (int z = 0; z < slices; ++z)
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                {
                    double const r = std::hypot(x - 256.0, y - 256.0);
                    double const sphere = Eigen::Vector3d(x - 300.0, y - 256.0, (z - 150.0) / 0.7).norm();
                    bool const organ = Eigen::Vector3d((x - 180.0) / 60.0, (y - 240.0) / 80.0, (z - 140.0) / 90.0).norm() <= 1.0;
                    values->setValue(std::int16_t(sphere < 40.0 ? 1000 : (r < 230.0 ? 40 : -1000)), x, y, z);
                    labelValues->setValue(std::uint8_t(sphere < 40.0 ? 1 : (organ ? 2 : 0)), x, y, z);
                }
        ct = std::make_unique<SharedImageSet>(std::move(values));
        auto* options = LazyInstantiatedDataComponent<DisplayOptions2d, Data>::get(*ct);
        options->setWindow(400.0);
        options->setLevel(40.0);
        auto* options3d = LazyInstantiatedDataComponent<DisplayOptions3d, Data>::get(*ct);
        options3d->setWindow(1000.0);
        options3d->setLevel(700.0);
        labels = std::make_unique<SharedImageSet>(std::move(labelValues));
        labels->setModality(Data::Modality::Label);
        LazyInstantiatedDataComponent<DisplayOptions2d, Data>::get(*labels)->setAlpha(0.5);
        LabelDataComponent::LabelConfig red;
        red.color = {1.0, 0.0, 0.0, 1.0};
        LabelDataComponent::LabelConfig green;
        green.color = {0.0, 1.0, 0.0, 1.0};
        labels->components().add(std::make_unique<LabelDataComponent>())->setLabelConfigs({{1, red}, {2, green}});
        for (GUI::View* view : display.views())
        {
            view->setVisibleData({ct.get(), labels.get()});
            view->glView().setViewport({0, 0, width, height}, height);
            view->reset();
        }
        isolines.setLabelMap(labels->getShared(0));
        isolines.setLabelDataComponent(labels->components().get<LabelDataComponent>());
        display.sliceView(0).glView().addObject(&isolines);
    }

    ~Scene() { display.sliceView(0).glView().removeObject(&isolines); }

    std::unique_ptr<SharedImageSet> ct;
    std::unique_ptr<SharedImageSet> labels;
    GUI::RadiologyDisplay display;
    GlIsolineRenderer isolines{2.0};
};

Scene& scene()
{
    static Scene instance;
    return instance;
}

/// Mean milliseconds per frame of each timed benchmark, for the summary.
std::map<std::string, double>& meanMs()
{
    static std::map<std::string, double> figures;
    return figures;
}

void drawFrames(benchmark::State& state, GUI::View& view, double targetMs, std::string const& name)
{
    double const ms = BenchFrames::drawFrames(state, view, QSize(width, height));
    if (state.iterations() > 0 && ms > 0.0)
    {
        state.counters["time_vs_target"] = ms / targetMs;
        meanMs()[name] = ms;
    }
}

void sliceView(benchmark::State& state)
{
    drawFrames(state, scene().display.sliceView(0), sliceTargetMs, "slice");
}

/// A volume-view frame drawn with the given settings, which are restored afterwards.
void volumeFrames(benchmark::State& state, bool lowQuality, bool leapsEmptyBlocks, double targetMs, std::string const& name)
{
    GlVolumeView& view = scene().display.volumeView().volumeView();
    view.setLowQuality(lowQuality);
    view.setLeapsEmptyBlocks(leapsEmptyBlocks);
    drawFrames(state, scene().display.volumeView(), targetMs, name);
    view.setLowQuality(false);
    view.setLeapsEmptyBlocks(true);
}

void volumeView(benchmark::State& state)
{
    volumeFrames(state, false, true, volumeTargetMs, "full");
}

void volumeViewWhileDragging(benchmark::State& state)
{
    volumeFrames(state, true, true, interactiveTargetMs, "dragging");
}

void volumeViewEverySample(benchmark::State& state)
{
    volumeFrames(state, false, false, volumeTargetMs, "every sample");
}

/// A stroke through the organ along x, 1 mm a dab, back and forth, painting label 3 and then 0 on the way back so
/// that every dab changes voxels. The passes alternate between the 3D view closed and open, so that both see the
/// same load of the machine; the figures are the mean milliseconds per dab of each, and of the 3D view's own part.
void brushStroke(benchmark::State& state, bool wholeFrame, std::string const& name)
{
    Scene& shown = scene();
    Seg::LabelPainter painter;
    painter.setCurrent(shown.ct.get(), shown.labels.get());
    painter.setRadiusMM(8.0);
    painter.setLabel(3);
    std::shared_ptr<SharedImage> const labels = shown.labels->getShared(0);
    std::shared_ptr<SharedImage> const values = shown.ct->getShared(0);
    GUI::View& axial = shown.display.sliceView(0);
    double const y = 240 * 0.7, z = 140.0, firstX = 140 * 0.7, lastX = 220 * 0.7;
    Eigen::Vector3d position(firstX, y, z);
    double direction = 1.0;
    bool volumeOpen = false;
    double seconds[2] = {0.0, 0.0}, volumeSeconds = 0.0;
    std::int64_t dabs[2] = {0, 0};
    using Clock = std::chrono::steady_clock;
    auto const since = [](Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); };
    auto const ran = GL::runWithOpenGL([&] {
        std::unique_ptr<GL::Framebuffer> target = *GL::Framebuffer::create(QSize(width, height));
        target->bind();
        auto const volumeViewUpToDate = [&] {
            if (!(ImageTextures::blockMaxima(*values) && ImageTextures::blockMaxima(*labels)))
                state.SkipWithError("the volume view's block maxima could not be made");
        };
        axial.render();
        volumeViewUpToDate();
        GL::functions()->glFinish();
        for (auto _ : state)
        {
            Eigen::Vector3d const next = position + Eigen::Vector3d(direction, 0.0, 0.0);
            auto const start = Clock::now();
            painter.paint(position, next);
            if (wholeFrame)
                labels->setDirtyMem();
            axial.render();
            GL::functions()->glFinish();
            if (volumeOpen)
            {
                auto const volumeStart = Clock::now();
                volumeViewUpToDate();
                GL::functions()->glFinish();
                volumeSeconds += since(volumeStart);
            }
            double const dab = since(start);
            seconds[volumeOpen] += dab;
            ++dabs[volumeOpen];
            state.SetIterationTime(dab);
            position = next;
            if (position.x() >= lastX || position.x() <= firstX)
            {
                direction = -direction;
                painter.setLabel(painter.label() == 3 ? 0 : 3);
                volumeOpen = !volumeOpen;
            }
        }
        target->release();
    });
    if (!ran)
        state.SkipWithError(ran.error().c_str());
    else if (dabs[0] > 0 && dabs[1] > 0)
    {
        meanMs()[name] = seconds[0] * 1000.0 / double(dabs[0]);
        meanMs()[name + ", 3D"] = seconds[1] * 1000.0 / double(dabs[1]);
        meanMs()[name + ", 3D part"] = volumeSeconds * 1000.0 / double(dabs[1]);
    }
}

void strokeWithAndWithoutVolumeView(benchmark::State& state)
{
    brushStroke(state, false, "stroke");
}

void strokeWholeFrameWithAndWithoutVolumeView(benchmark::State& state)
{
    brushStroke(state, true, "stroke, whole frame");
}

}    // namespace

BENCHMARK(sliceView)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(volumeView)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(volumeViewWhileDragging)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(volumeViewEverySample)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
// After the frames: the strokes change the label map.
BENCHMARK(strokeWithAndWithoutVolumeView)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4 * 56);
BENCHMARK(strokeWholeFrameWithAndWithoutVolumeView)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2 * 56);

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    if (!BenchFrames::runBenchmarks(argc, argv, "bench_views"))
        return 0;

    auto const figure = [](char const* name) {
        auto const found = meanMs().find(name);
        return found == meanMs().end() ? std::nan("") : found->second;
    };
    double const full = figure("full");
    double const dragging = figure("dragging");
    double const everySample = figure("every sample");
    std::printf("\nvolume view, 512 x 512 x 300 into 512 x 512 on llvmpipe (ms per frame):\n");
    std::printf("  every sample (reference)   %8.1f   (first measured %.0f)\n", everySample, volumeTargetMs);
    std::printf("  full quality               %8.1f   %.1fx faster than the reference\n", full, everySample / full);
    std::printf("  while dragging             %8.1f   %.1fx faster than the reference (goal: at most %.0f ms)\n", dragging,
                everySample / dragging, interactiveTargetMs);
    BenchComparison::row("slice view frame of a 512 x 512 x 300 CT with labels", "the 16 ms frame budget", figure("slice") / 1e3, 16e-3);
    BenchComparison::row("volume view frame, full quality", "every sample", full / 1e3, everySample / 1e3);
    BenchComparison::row("volume view frame while dragging", "every sample", dragging / 1e3, everySample / 1e3);
    std::printf("\nbrush stroke, 512 x 512 x 300, ms per dab (dab, axial view; with 3D: its textures and block maxima):\n");
    for (std::string const stroke : {"stroke", "stroke, whole frame"})
        std::printf("  %-22s %8.2f without, %8.2f with the 3D view (its part %.2f)\n", stroke.c_str(), figure(stroke.c_str()),
                    figure((stroke + ", 3D").c_str()), figure((stroke + ", 3D part").c_str()));
    BenchComparison::row("brush stroke with the 3D view open", "the same stroke without it", figure("stroke, 3D") / 1e3, figure("stroke") / 1e3);
    BenchComparison::row("brush stroke with the 3D view open, whole frame per dab (as before)", "the same stroke without it",
                         figure("stroke, whole frame, 3D") / 1e3, figure("stroke, whole frame") / 1e3);
    return 0;
}
