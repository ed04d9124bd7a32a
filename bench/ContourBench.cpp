// Contours and label maps: one preview step of the contour tool (a closed spline on a 1024^2 frame, an open spline in
// a 512 x 512 x 300 volume), rasterising 50 contours of a 512^2 frame against cv2.fillPoly, and tracing four labels
// of 512^2 frames against cv2.findContours with cv2.approxPolyDP (contour_cv2.py).
#include "bench/ComparisonTable.h"
#include "bench/ManualTiming.h"
#include "bench/ReferenceScript.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/Contour.h"
#include "sdk/seg/LabelMapToContoursAlgorithm.h"

#include <benchmark/benchmark.h>

#include <cmath>

using namespace Ombrelix;

namespace {

using BenchTiming::meanMilliseconds;

// Each frame is a separate one-byte image of the given size, so a set can hold one volume or a
// series of flat frames.
std::unique_ptr<SharedImageSet> contourGrid(Eigen::Vector3i const& size, int frames = 1)
{
    auto set = std::make_unique<SharedImageSet>();
    for (int i = 0; i < frames; ++i)
        set->add(MemImage::create(ImageDescriptor(PixelType::UByte, size)));
    return set;
}

// Spaces the points evenly on a circle in the plane z = centre.z. The last one stops a step short
// of the first, so no point is repeated: 24 points end at 345 degrees. An open contour therefore
// keeps a gap, 30 degrees wide with 12 points.
Seg::Contour circleContour(Seg::Contour::Type type, Eigen::Vector3d const& centre, double radius, int points, int label = 1)
{
    Seg::Contour contour;
    contour.type = type;
    contour.label = label;
    for (int i = 0; i < points; ++i)
    {
        double const angle = 2 * M_PI * i / points;
        contour.points.push_back(centre + Eigen::Vector3d(radius * std::cos(angle), radius * std::sin(angle), 0));
    }
    return contour;
}

void previewClosedSpline(benchmark::State& state)
{
    auto const grid = contourGrid({1024, 1024, 1});
    Seg::Contour const contour = circleContour(Seg::Contour::Type::ClosedSpline, {512, 512, 0}, 300, 24);
    // The grid and contour are built beforehand, so only the conversion to a label map is
    // measured.
    meanMilliseconds(state, [&] { benchmark::DoNotOptimize(contour.labelMapFromContour(*grid)); });
}

void previewOpenSplineInVolume(benchmark::State& state)
{
    auto const grid = contourGrid({512, 512, 300});
    Seg::Contour contour = circleContour(Seg::Contour::Type::OpenSpline, {256, 256, 150}, 150, 12);
    contour.radius = 5;
    meanMilliseconds(state, [&] { benchmark::DoNotOptimize(contour.labelMapFromContour(*grid)); });
}

void rasterise50Contours(benchmark::State& state)
{
    int const size = 512;
    auto const grid = contourGrid({size, size, 1});
    std::vector<Seg::Contour> contours;
    for (int k = 0; k < 50; ++k)
    {
        // Scatters the centres without a random generator. 37 and 61 share no factor with 100, so
        // the 50 remainders differ on each axis; k = 1 gives about (209, 295). Centres stay
        // between 0.15 and 0.843 of the frame, so with a radius of 0.05 no circle leaves it.
        Eigen::Vector3d const centre(size * (0.15 + 0.7 * ((k * 37) % 100) / 100.0), size * (0.15 + 0.7 * ((k * 61) % 100) / 100.0), 0);
        contours.push_back(circleContour(Seg::Contour::Type::ClosedPolyLine, centre, size * 0.05, 40, 1 + k % 5));
    }
    // Filled only once contours is complete, since a later push_back could move the elements and
    // leave these pointers dangling.
    std::vector<Seg::Contour const*> pointers;
    for (Seg::Contour const& contour : contours)
        pointers.push_back(&contour);
    // Worked out once, outside the timed work.
    auto const geometry = Seg::contourFrameGeometry(*grid, 0);
    double const meanMs = meanMilliseconds(state, [&] { benchmark::DoNotOptimize(Seg::rasterizeContours(pointers, *geometry)); });
    // The fallback here is 0, not -1: without a reference time the ratio becomes 0 instead of a
    // division by zero, and the table row shows "n/a".
    double const cvMs =
        1000.0 * BenchReference::pythonSeconds({BenchReference::scriptBeside(__FILE__, "contour_cv2.py"), "fill", "50", std::to_string(size)}, 0.0);
    state.counters["cv2_ms"] = cvMs;
    state.counters["ratio_to_cv2"] = cvMs > 0.0 ? meanMs / cvMs : 0.0;
    BenchComparison::row("rasterise 50 contours of a 512^2 frame", "cv2.fillPoly", meanMs / 1e3, cvMs / 1e3);
}

void trace100Frames(benchmark::State& state)
{
    int const size = 512;
    int const frames = 100;
    auto labels = contourGrid({size, size, 1}, frames);
    for (int f = 0; f < frames; ++f)
    {
        auto* voxels = static_cast<std::uint8_t*>(labels->mem(f)->data());
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
            {
                // Distances to three centres, which give a disc of radius 77, a ring between 51
                // and 102 whose hole stays 0, and a disc of radius 41 inside one of 102.
                double const disc = std::hypot(x - size * 0.25, y - size * 0.25);
                double const ring = std::hypot(x - size * 0.7, y - size * 0.3);
                double const nested = std::hypot(x - size * 0.5, y - size * 0.75);
                // The small nested disc is tested before the large one, which would otherwise
                // swallow it: at (256, 384) the distance is 0, giving 3, while at (256, 444) it is
                // 60, giving 4.
                voxels[y * size + x] = disc < size * 0.15                        ? 1
                                       : (ring < size * 0.2 && ring > size * 0.1) ? 2
                                       : nested < size * 0.08                     ? 3
                                       : nested < size * 0.2                      ? 4
                                                                                  : 0;
            }
    }
    double const meanMs = meanMilliseconds(state, [&] {
        // Empties the set's components before each repeat, so that every pass starts from the same
        // state.
        labels->components().clear();
        Seg::LabelMapToContoursAlgorithm trace(labels.get());
        // The last frame is included: 99 covers all 100 frames.
        trace.lastFrame = frames - 1;
        trace.labelValues = std::vector<int>{0, 1, 2, 3, 4};
        trace.compute();
    });
    // The script's time is taken as that of one frame and multiplied by 100, to stand against our
    // mean for the whole set.
    double const cvMs = 1000.0 * frames *
                        BenchReference::pythonSeconds({BenchReference::scriptBeside(__FILE__, "contour_cv2.py"), "trace", "20", std::to_string(size)}, 0.0);
    state.counters["cv2_ms"] = cvMs;
    state.counters["ratio_to_cv2"] = cvMs > 0.0 ? meanMs / cvMs : 0.0;
    BenchComparison::row("trace four labels in 100 frames of 512^2", "cv2.findContours + approxPolyDP", meanMs / 1e3, cvMs / 1e3);
}

}    // namespace

BENCHMARK(previewClosedSpline)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(previewOpenSplineInVolume)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
// With a fixed iteration count the library does not call the function repeatedly to find one, so
// the script runs and the table row is printed once per repetition.
BENCHMARK(rasterise50Contours)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(trace100Frames)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The plain main is enough because the two benchmarks with a reference print their own rows as
// they finish.
BENCHMARK_MAIN();
