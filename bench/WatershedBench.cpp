// The interactive watershed, from a stroke to its preview (`Seg::WatershedTool::startComputation` to the worker's
// `stopped`, the copy of the frame included) on 256^3 and 512 x 512 x 300: the first stroke coming as a user's
// would, a while after the tool opened on a label map holding the background line and the scribble of one blob (the
// gradient computed and those seeds flooded meanwhile), the stroke painting the other blob's scribble; and as well
// every seed at once as the tool opens (nothing to grow from: the gradient and a whole flood);
// against ITK's recursive-Gaussian gradient and morphological watershed from markers called directly on the same
// volume, against skimage.segmentation.watershed on a sobel gradient (watershed_skimage.py) and against the budgets a
// user notices (1 s on 256^3, 3 s on 512 x 512 x 300); then a second stroke on the same image and an eraser over the
// first scribble (half a whole flood at most); then the abort latency: the time from `abortComputation` of a running computation to the worker's
// `stopped`, which is what the next stroke waits for (50 ms at most).
#include "bench/ApplicationEnvironment.h"
#include "bench/ComparisonTable.h"
#include "bench/ReferenceScript.h"
#include "bench/WatershedBenchItk.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/WatershedTool.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace Ombrelix;
using Clock = std::chrono::steady_clock;

namespace {

/// Two bright blobs on a noisy background with scribbles on the middle slice: a disc of label 1 and one of label 2
/// inside the blobs and a background line above them.
struct WatershedScene
{
    Eigen::Vector3i size;
    std::vector<float> image;
    std::vector<std::uint8_t> seeds;

    explicit WatershedScene(Eigen::Vector3i const& dims) : size(dims), image(std::size_t(dims.prod())), seeds(image.size())
    {
        Eigen::Vector3d const first(dims.x() * 0.3, dims.y() * 0.5, dims.z() * 0.5);
        Eigen::Vector3d const second(dims.x() * 0.7, dims.y() * 0.55, dims.z() * 0.5);
        double const radius = dims.minCoeff() * 0.15;
        std::size_t i = 0;
        for (int z = 0; z < dims.z(); ++z)
            for (int y = 0; y < dims.y(); ++y)
                for (int x = 0; x < dims.x(); ++x, ++i)
                {
                    Eigen::Vector3d const p(x, y, z);
                    double const a = (p - first).norm(), b = (p - second).norm();
                    float const noise = float((i * 2654435761u) % 21) - 10.f;
                    image[i] = (a <= radius ? 100.f : b <= radius ? 80.f : 0.f) + noise;
                    if (z != dims.z() / 2)
                        continue;
                    Eigen::Vector3d const onSlice(x, y, first.z());
                    if ((onSlice - first).norm() <= 4)
                        seeds[i] = 1;
                    else if ((onSlice - second).norm() <= 4)
                        seeds[i] = 2;
                    else if (std::abs(y - dims.y() / 8) <= 2 && x >= dims.x() / 8 && x < dims.x() * 7 / 8)
                        seeds[i] = Seg::backgroundSeedValue;
                }
    }

    template <class T>
    std::unique_ptr<SharedImageSet> frameOf(std::vector<T> const& voxels) const
    {
        auto frame = TypedImage<T>::zeros(ImageDescriptor(std::is_same_v<T, float> ? PixelType::Float : PixelType::UByte, size));
        std::memcpy(frame->data(), voxels.data(), voxels.size() * sizeof(T));
        auto set = std::make_unique<SharedImageSet>();
        set->add(std::move(frame));
        return set;
    }
};

/// Waits for a watershed tool's `stopped` and keeps when it came and why.
class StopWatch
{
public:
    explicit StopWatch(Seg::WatershedTool& tool)
    {
        tool.stopped.connect(nullptr, [this](Seg::WatershedStop stop) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = stop;
            m_at = Clock::now();
            m_changed.notify_all();
        });
    }

    /// The reason and time of the next stop.
    std::pair<Seg::WatershedStop, Clock::time_point> wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_stop.has_value(); });
        auto const stop = std::make_pair(*m_stop, m_at);
        m_stop.reset();
        return stop;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<Seg::WatershedStop> m_stop;
    Clock::time_point m_at;
};

double secondsBetween(Clock::time_point start, Clock::time_point end)
{
    return std::chrono::duration<double>(end - start).count();
}

/// A watershed tool over the scene's frame, as the Interactive Segmentation tool holds it (no views here).
struct ToolOnScene
{
    std::unique_ptr<SharedImageSet> image;
    std::unique_ptr<SharedImageSet> labels;
    Seg::WatershedTool tool;
    StopWatch stops;

    explicit ToolOnScene(WatershedScene const& scene)
        : image(scene.frameOf(scene.image)), labels(scene.frameOf(scene.seeds)), tool(*image, *labels, {}), stops(tool)
    {
    }
};

/// Seconds from `startComputation` to the preview; negative when the run did not complete.
double strokeToPreview(ToolOnScene& run)
{
    auto const start = Clock::now();
    run.tool.startComputation();
    auto const [stop, at] = run.stops.wait();
    return stop == Seg::WatershedStop::Completed ? secondsBetween(start, at) : -1.0;
}

/// The first stroke: the scribble of label 1 in the first blob (`value` 1), or an eraser over it (0).
void paintFirstStroke(WatershedScene const& scene, SharedImageSet& labels, std::uint8_t value = 1)
{
    auto* voxels = static_cast<std::uint8_t*>(labels.get()->mem()->data());
    for (std::size_t i = 0; i < scene.seeds.size(); ++i)
        if (scene.seeds[i] == 1)
            voxels[i] = value;
    labels.get()->setDirtyMem();
}

/// A second scribble of label 1, a disc a few slices off the first inside the first blob, as the next stroke paints.
void paintSecondStroke(WatershedScene const& scene, SharedImageSet& labels)
{
    Eigen::Vector3i const& dims = scene.size;
    auto* voxels = static_cast<std::uint8_t*>(labels.get()->mem()->data());
    int const z = dims.z() / 2 + std::max(1, dims.z() / 32);
    for (int y = 0; y < dims.y(); ++y)
        for (int x = 0; x < dims.x(); ++x)
            if (Eigen::Vector2d(x - dims.x() * 0.3, y - dims.y() * 0.45).norm() <= 4)
                voxels[std::size_t(x) + std::size_t(dims.x()) * (std::size_t(y) + std::size_t(dims.y()) * std::size_t(z))] = 1;
    labels.get()->setDirtyMem();
}

/// How long after the tool opens its first stroke comes: a user picks a label and paints a scribble.
constexpr std::chrono::seconds paintingTime{2};

struct StrokeTimes
{
    /// The first stroke `paintingTime` after the tool opened (its gradient computed and the seeds there were flooded
    /// meanwhile), and the next one.
    double first;
    double second;
    /// A first stroke as the tool opens (seeds painted before, auto-run on): the gradient is part of it.
    double onOpening;
    /// A first stroke `paintingTime` after the tool opened on a label map without seeds, painting all of them: a
    /// whole flood over the gradient computed meanwhile.
    double fromNothing;
    /// Then an eraser over the first stroke's scribble.
    double erasing;
    /// Voxels where the last stroke's result differs from that of a fresh tool given the same seeds at once.
    std::size_t lastDiffering;
};

/// Voxels where the results applied by the two tools differ.
std::size_t voxelsDiffering(ToolOnScene& one, ToolOnScene& other)
{
    if (!one.tool.applyResult() || !other.tool.applyResult())
        return std::numeric_limits<std::size_t>::max();
    auto const* a = static_cast<std::uint8_t const*>(one.labels->get()->mem()->data());
    auto const* b = static_cast<std::uint8_t const*>(other.labels->get()->mem()->data());
    std::size_t differing = 0;
    for (std::size_t i = 0, count = one.labels->get()->mem()->elementCount(); i < count; ++i)
        differing += a[i] != b[i];
    return differing;
}

StrokeTimes ourStrokesToPreview(WatershedScene const& scene)
{
    StrokeTimes times{};
    {
        ToolOnScene run(scene);
        run.tool.enable();
        times.onOpening = strokeToPreview(run);
    }
    {
        ToolOnScene run(scene);
        std::memset(run.labels->get()->mem()->data(), 0, scene.seeds.size());
        run.tool.enable();
        std::this_thread::sleep_for(paintingTime);
        std::memcpy(run.labels->get()->mem()->data(), scene.seeds.data(), scene.seeds.size());
        run.labels->get()->setDirtyMem();
        times.fromNothing = strokeToPreview(run);
    }
    ToolOnScene run(scene);
    auto* voxels = static_cast<std::uint8_t*>(run.labels->get()->mem()->data());
    std::replace(voxels, voxels + scene.seeds.size(), std::uint8_t(1), std::uint8_t(0));
    run.tool.enable();
    std::this_thread::sleep_for(paintingTime);
    paintFirstStroke(scene, *run.labels);
    times.first = strokeToPreview(run);
    paintSecondStroke(scene, *run.labels);
    times.second = strokeToPreview(run);
    paintFirstStroke(scene, *run.labels, 0);
    times.erasing = strokeToPreview(run);
    ToolOnScene fresh(scene);
    paintSecondStroke(scene, *fresh.labels);
    paintFirstStroke(scene, *fresh.labels, 0);
    fresh.tool.enable();
    strokeToPreview(fresh);
    times.lastDiffering = voxelsDiffering(run, fresh);
    return times;
}

bool writeFile(QString const& path, void const* data, std::size_t bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(static_cast<char const*>(data), qint64(bytes)) == qint64(bytes);
}

double skimageSeconds(WatershedScene const& scene, QTemporaryDir const& folder)
{
    QString const imagePath = folder.filePath("image.raw"), seedsPath = folder.filePath("seeds.raw");
    if (!writeFile(imagePath, scene.image.data(), scene.image.size() * sizeof(float)) ||
        !writeFile(seedsPath, scene.seeds.data(), scene.seeds.size()))
        return -1.0;
    return BenchReference::pythonSeconds({BenchReference::scriptBeside(__FILE__, "watershed_skimage.py"), imagePath.toStdString(),
                                          seedsPath.toStdString(), std::to_string(scene.size.x()), std::to_string(scene.size.y()),
                                          std::to_string(scene.size.z())},
                                         -1.0);
}

/// Seconds from the abort of a computation running for `delay` to its stop; negative when it completed first. With
/// `secondStroke` the computation is the one after a completed first (the gradient kept, the flood alone runs).
double abortLatency(WatershedScene const& scene, double delay, bool secondStroke)
{
    ToolOnScene run(scene);
    if (secondStroke)
    {
        strokeToPreview(run);
        paintSecondStroke(scene, *run.labels);
    }
    run.tool.startComputation();
    std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    auto const abortAt = Clock::now();
    run.tool.abortComputation(false);
    auto const [stop, at] = run.stops.wait();
    return stop == Seg::WatershedStop::Aborted ? secondsBetween(abortAt, at) : -1.0;
}

}    // namespace

int main(int argc, char** argv)
{
    BenchEnvironment::runAsTheApplication(argv);
    benchmark::Initialize(&argc, argv);    // takes the flags scripts/bench passes to every benchmark
    std::setvbuf(stdout, nullptr, _IOLBF, 0);    // each figure as it comes: a run on 512 x 512 x 300 takes minutes
    // The sizes named on the command line ("256", "512"), else both; the abort is timed on the last of them.
    std::vector<Eigen::Vector3i> sizes;
    for (int k = 1; k < argc; ++k)
        sizes.push_back(std::string(argv[k]) == "256" ? Eigen::Vector3i(256, 256, 256) : Eigen::Vector3i(512, 512, 300));
    if (sizes.empty())
        sizes = {Eigen::Vector3i(256, 256, 256), Eigen::Vector3i(512, 512, 300)};
    QTemporaryDir folder;
    std::printf("watershed stroke to preview (two blobs, scribbles on the middle slice, whole frame), one run each:\n");
    std::printf("ours: the first stroke %lld s after the tool opened on the other seeds, then a second stroke; all seeds as the tool opens\n",
                static_cast<long long>(paintingTime.count()));
    std::printf("ours from nothing: the first stroke %lld s after the tool opened on no seeds, painting all of them (a whole flood)\n",
                static_cast<long long>(paintingTime.count()));
    std::printf("  %-16s %10s %10s %10s %10s %10s %12s %12s %14s\n", "size", "ours s", "second s", "opening s", "nothing s", "ITK s",
                "skimage s", "ours / ITK", "ours / skimage");
    StrokeTimes last{1.0, 1.0, 1.0, 1.0, 1.0, 0};
    for (Eigen::Vector3i const& size : sizes)
    {
        WatershedScene const scene(size);
        StrokeTimes const ours = ourStrokesToPreview(scene);
        double const itk = Bench::itkWatershedSeconds(scene.image, scene.seeds, {size.x(), size.y(), size.z()});
        double const skimage = skimageSeconds(scene, folder);
        std::string const name = std::to_string(size.x()) + " x " + std::to_string(size.y()) + " x " + std::to_string(size.z());
        std::printf("  %-16s %10.2f %10.2f %10.2f %10.2f %10.2f %12.2f %11.2fx %13.2fx\n", name.c_str(), ours.first, ours.second,
                    ours.onOpening, ours.fromNothing, itk, skimage, ours.first / itk, ours.first / skimage);
        std::string const work = "Interactive Segmentation stroke to preview, " + name;
        BenchComparison::row(work, "ITK's gradient and watershed called directly", ours.first, itk);
        BenchComparison::row(work, "skimage's watershed", ours.first, skimage);
        double const budget = size.prod() > 256 * 256 * 256 ? 3.0 : 1.0;
        BenchComparison::row(work, "the budget", ours.first, budget);
        BenchComparison::row("Interactive Segmentation first stroke from nothing to preview, " + name, "the budget", ours.fromNothing, budget);
        BenchComparison::row("Interactive Segmentation stroke to preview as the tool opens, " + name,
                             "ITK's gradient and watershed called directly", ours.onOpening, itk);
        BenchComparison::row("Interactive Segmentation second stroke to preview, " + name, "half a whole flood (the stroke from nothing)",
                             ours.second, ours.fromNothing / 2);
        BenchComparison::row("Interactive Segmentation erasing stroke to preview, " + name, "half a whole flood (the stroke from nothing)",
                             ours.erasing, ours.fromNothing / 2);
        std::printf("  then an eraser over the first stroke's scribble: %.2f s; its result differs from a fresh flood of the same seeds on %zu "
                    "voxels (%.4f %%)\n",
                    ours.erasing, ours.lastDiffering, 100.0 * double(ours.lastDiffering) / double(size.prod()));
        last = ours;
    }

    WatershedScene const scene(sizes.back());
    std::printf("\nabort latency on %d x %d x %d (abort after a share of the run, to the worker's stop):\n", scene.size.x(),
                scene.size.y(), scene.size.z());
    double worst = 0;
    for (bool secondStroke : {false, true})
        for (double share : {0.1, 0.3, 0.5, 0.7, 0.9})
        {
            double const run = secondStroke ? last.second : last.onOpening;
            double const latency = abortLatency(scene, share * run, secondStroke);
            char const* stroke = secondStroke ? "second stroke" : "first stroke";
            if (latency < 0)
                std::printf("  %s, after %3.0f%% of %.2f s: completed before the abort\n", stroke, 100 * share, run);
            else
                std::printf("  %s, after %3.0f%% of %.2f s: %8.1f ms\n", stroke, 100 * share, run, 1000 * latency);
            worst = std::max(worst, latency);
        }
    BenchComparison::row("Interactive Segmentation abort to the worker's stop, worst of 10", "the budget", worst, 0.05);
    return 0;
}
