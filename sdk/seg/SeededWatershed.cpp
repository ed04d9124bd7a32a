/*
 * Grows painted label and background seeds over the gradient of an image region until they meet.
 * The image becomes a gradient, the gradient a FloodRelief, and a MarkerFlood spreads the seeds
 * over that relief; the result is then turned back from flood markers into label values. Gradient
 * and flood report progress as the first and second half of one run. The abort flag is passed
 * through these stages, and a stage that was cut short yields no result.
 */
#include "sdk/seg/SeededWatershed.h"

#include "sdk/core/Log.h"
#include "sdk/image/MemImage.h"
#include "sdk/seg/GaussianGradient.h"
#include "sdk/seg/MarkerFlood.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>

namespace Ombrelix::Seg {

namespace {

constexpr char const* watershedCategory = "Seg.Watershed";
/// Marker of the regions that locked labels hold; never a label value a user paints.
constexpr std::uint8_t lockedRegionMarker = 254;
constexpr int progressSteps = 100;

// Gives the sigma in the units of the spacing, measured by the finest axis; a single-slice region
// leaves out its z spacing. Smoothing 22 with spacing 0.5, 0.5, 3 gives (1 + 2) * 0.5 = 1.5, and
// negative smoothing counts as 0.
double gradientSigma(WatershedRegion const& region)
{
    double const voxels = 1.0 + std::max(0, region.smoothing) / 11.0;
    auto const axes = region.spacing.begin() + (region.dimensions[2] > 1 ? 3 : 2);
    return voxels * *std::min_element(region.spacing.begin(), axes);
}

/// The region's gradient into `out`; false when `abort` came first. Progress is told as the first half of a run.
bool regionGradient(WatershedRegion const& region, float const* image, VoxelSteps const& imageSteps, float* out,
                    std::atomic<bool> const& abort, std::function<void(int, int)> const& progress)
{
    return gaussianGradientMagnitude(image, imageSteps, region.dimensions, region.spacing, gradientSigma(region), out, abort,
                                     [&progress](int done, int passes) {
                                         // Multiplies before dividing so that the integer steps do
                                         // not collapse to 0: pass 1 of 3 reports 100 / 2 / 3 = 16
                                         // of 100.
                                         if (progress)
                                             progress(done * progressSteps / 2 / passes, progressSteps);
                                     });
}

/// Calls `visit(begin, end)` for blocks of the voxel indices below `count`, on all cores; once `abort` is set the
/// blocks left are skipped and false is returned.
template <class Visit>
bool forEachVoxelBlock(std::size_t count, std::atomic<bool> const& abort, Visit&& visit)
{
    // Blocks of 65536 voxels keep the abort checks rare. The count is rounded up and the last
    // block cut short: 100000 voxels make two blocks, 0 to 65536 and 65536 to 100000.
    constexpr std::size_t block = std::size_t(1) << 16;
    auto const blocks = std::ptrdiff_t((count + block - 1) / block);
#pragma omp parallel for schedule(static)
    // An OpenMP loop cannot be left early, so after an abort the remaining rounds run through
    // without a visit. Visits run at the same time on several threads and may write only to their
    // own range or to atomics.
    for (std::ptrdiff_t b = 0; b < blocks; ++b)
        if (!abort.load(std::memory_order_relaxed))
            visit(std::size_t(b) * block, std::min(count, std::size_t(b + 1) * block));
    return !abort.load();
}

}    // namespace

// Runs to the end without abort or progress. The region's image must hold one value for each voxel
// of its dimensions, as the result is sized by the image but filled by the dimensions.
std::vector<float> watershedGradient(WatershedRegion const& region)
{
    std::vector<float> gradient(region.image.size());
    std::atomic<bool> const never{false};
    regionGradient(region, region.image.data(), VoxelSteps::contiguous(region.dimensions), gradient.data(), never, {});
    return gradient;
}

std::shared_ptr<FloodRelief const> watershedRelief(WatershedRegion const& region, float const* image, VoxelSteps const& imageSteps,
                                                   std::atomic<bool> const& abort, std::function<void(int, int)> const& progress)
{
    try
    {
        Ombrelix::VoxelBlock<float> gradient(std::size_t(region.dimensions[0]) * std::size_t(region.dimensions[1]) * std::size_t(region.dimensions[2]));
        // The abort flag is read once more so that a stopped run does not go on to build the
        // relief.
        if (!regionGradient(region, image, imageSteps, gradient.data(), abort, progress) || abort.load())
            return nullptr;
        return std::make_shared<FloodRelief const>(gradient.data(), region.dimensions);
    }
    catch (std::logic_error const& error)
    {
        Log::error(watershedCategory, "Watershed failed: {}", error.what()); 
    }
    catch (std::bad_alloc const& error)
    {
        Log::error(watershedCategory, "Watershed failed: {}", error.what()); 
    }
    // Null stands for an abort as well as for a failure; seededWatershed tells them apart by
    // reading the abort flag.
    return nullptr;
}

namespace {

/// Locked labels flood as one marker of their own.
MarkerFlood::MarkerTable markersOfLabels(std::array<bool, 256> const& locked)
{
    // Values that are not locked stand for themselves, so 0 remains undecided and 253 remains the
    // background seed. With 5 locked, entry 5 is 254 while entry 4 stays 4.
    MarkerFlood::MarkerTable markerOf{};
    for (std::size_t value = 0; value < markerOf.size(); ++value)
        markerOf[value] = locked[value] ? lockedRegionMarker : std::uint8_t(value);
    return markerOf;
}

/// The flood's progress as the second half of a watershed's.
std::function<void(std::size_t, std::size_t)> floodProgressOf(std::function<void(int, int)> const& progress)
{
    // Keeps a reference to `progress`, which must therefore outlive the returned function. A
    // quarter of the flood reports 50 + int(12.5) = 62 of 100.
    return [&progress](std::size_t done, std::size_t total) {
        if (progress)
            progress(progressSteps / 2 + int(double(done) / double(total) * progressSteps / 2), progressSteps);
    };
}

}    // namespace

bool floodSeedsAhead(MarkerFlood& flood, std::uint8_t const* labels, std::array<bool, 256> const& locked, std::atomic<bool> const& abort,
                     std::function<void(int, int)> const& progress)
{
    // Uses the same marker table as seededWatershed, so that a later run with this flood and the
    // same locked labels finds its seeds under the same markers.
    return flood.floodAhead(labels, markersOfLabels(locked), abort, floodProgressOf(progress));
}

WatershedOutcome seededWatershed(WatershedRegion const& region, std::atomic<bool> const& abort,
                                 std::function<void(int, int)> const& progress)
{
    // Owns the flood for the length of this call, as the callback hands out only a raw pointer.
    // The gradient is computed inside the callback, so a region with unfit seeds costs no more
    // than the seed scan.
    std::unique_ptr<MarkerFlood> flood;
    return seededWatershed(
        region,
        [&]() -> MarkerFlood* {
            if (auto relief = watershedRelief(region, region.image.data(), VoxelSteps::contiguous(region.dimensions), abort, progress))
                flood = std::make_unique<MarkerFlood>(std::move(relief));
            return flood.get();
        },
        abort, progress);
}

WatershedOutcome seededWatershed(WatershedRegion const& region, std::function<MarkerFlood*()> const& flood, std::atomic<bool> const& abort,
                                 std::function<void(int, int)> const& progress, std::vector<std::uint8_t>* resultMemory)
{
    WatershedOutcome outcome;
    MarkerFlood::MarkerTable const markerOf = markersOfLabels(region.locked);
    std::atomic<bool> anyBackground{false}, anyLabel{false};
    bool const marked = forEachVoxelBlock(region.labels.size(), abort, [&](std::size_t begin, std::size_t end) {
        // Collects into plain local flags and touches the shared atomics at most once per block,
        // which spares the threads from contending for them at each voxel.
        bool background = false, label = false;
        for (std::size_t i = begin; i < end; ++i)
        {
            std::uint8_t const value = region.labels[i];
            background = background || value == backgroundSeedValue;
            // Locked labels do not count here: a region with background seeds and locked labels
            // alone ends with NeedTwoLabels.
            label = label || (value != 0 && value != backgroundSeedValue && !region.locked[value]);
        }
        if (background)
            anyBackground = true;
        if (label)
            anyLabel = true;
    });
    // Must come before the seed tests, because an aborted scan may have missed seeds and would
    // then report the wrong reason.
    if (!marked)
    {
        outcome.stop = WatershedStop::Aborted;
        return outcome;
    }
    bool const background = anyBackground, label = anyLabel;
    if (!background)
    {
        outcome.stop = WatershedStop::NeedBackgroundSeeds;
        return outcome;
    }
    if (!label)
    {
        outcome.stop = WatershedStop::NeedTwoLabels;
        return outcome;
    }
    MarkerFlood* const flooding = flood();
    if (!flooding)
    {
        outcome.stop = abort.load() ? WatershedStop::Aborted : WatershedStop::Failed;
        return outcome;
    }
    std::optional<std::vector<std::uint8_t>> flooded = flooding->flood(region.labels.data(), markerOf, abort, floodProgressOf(progress), resultMemory);
    if (!flooded)
    {
        outcome.stop = WatershedStop::Aborted;
        return outcome;
    }
    // Turns markers back into label values in place. Voxels won by an unlocked label already hold
    // the right value and are left alone.
    bool const settled = forEachVoxelBlock(flooded->size(), abort, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i)
        {
            std::uint8_t const current = region.labels[i];
            std::uint8_t& result = (*flooded)[i];
            // This test comes first so that painted background seeds stay 253 instead of turning
            // into 0 below. Where a locked region spread, the voxel takes its current value back:
            // an undecided voxel reached by marker 254 returns to 0, and a voxel of locked label 5
            // returns to 5.
            if (current == backgroundSeedValue || result == lockedRegionMarker || region.locked[current])
                result = current;
            else if (result == backgroundSeedValue)
                result = 0;
        }
    });
    if (!settled)
    {
        // The memory stays for the next run: its release would delay the stop.
        if (resultMemory)
            *resultMemory = std::move(*flooded);
        outcome.stop = WatershedStop::Aborted;
        return outcome;
    }
    outcome.labels = std::move(*flooded);
    outcome.stop = WatershedStop::Completed;
    return outcome;
}

}    // namespace Ombrelix::Seg
