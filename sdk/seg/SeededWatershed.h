#pragma once

#include "sdk/core/UninitializedAllocator.h"
#include "sdk/seg/GaussianGradient.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Ombrelix::Seg {

class FloodRelief;
class MarkerFlood;

/// The value with which background seeds are painted into a label map.
constexpr std::uint8_t backgroundSeedValue = 253;

/// Why a seeded watershed stopped.
enum class WatershedStop : int
{
    Completed = 0,
    NeedBackgroundSeeds = 1,
    NeedTwoLabels = 2,
    Aborted = 3,
    Failed = 4,
};

/// The voxels a seeded watershed works on: a copy of one region of one frame, so that it can run on another thread.
struct WatershedRegion
{
    std::array<int, 3> dimensions{1, 1, 1};
    std::array<double, 3> spacing{1, 1, 1};
    /// Intensities, one per voxel (may stay empty when the relief of the image is at hand).
    std::vector<float> image;
    /// The label map's values there: seeds of labels, background seeds (253), and 0 for voxels still to decide. Grown
    /// without zeros: it is filled right after (the first touch of its pages runs on all cores).
    std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>> labels;
    /// Labels that keep their voxels: they take part as seeds of their own region, which is left as it is.
    std::array<bool, 256> locked{};
    /// 0 for the gradient at the finest scale; larger values smooth the image first (sigma = 1 + smoothing / 11
    /// voxels instead of 1).
    int smoothing = 0;
};

/// Gradient magnitude (recursive Gaussian, the values of ITK's filter: see `gaussianGradientMagnitude`) of the
/// region's image, the landscape the watershed floods.
std::vector<float> watershedGradient(WatershedRegion const& region);

/// Grows all seeds of the region over the gradient of its image (morphological watershed from markers, fully
/// connected, voxel for voxel as ITK's filter floods the gradient's 65536 levels on small volumes, and on large ones
/// as well but for voxels two labels reach at the same level: see `FloodRelief` and `MarkerFlood`). The result has a
/// value for every voxel: the label whose seeds reached it, 0 where the background seeds did (background seeds
/// themselves stay 253), and the current value for voxels of locked labels and the regions that their voxels
/// reached.
///
/// Needs background seeds and at least one label seed (else `NeedBackgroundSeeds`, `NeedTwoLabels`, nothing
/// computed). `abort` is polled throughout (`Aborted`); a region too small for the gradient (under four voxels
/// along an axis) or memory running out gives `Failed`. `progress` (may be empty) is told the
/// work done as (value, maximum).
struct WatershedOutcome
{
    WatershedStop stop = WatershedStop::Failed;
    std::vector<std::uint8_t> labels;
};
WatershedOutcome seededWatershed(WatershedRegion const& region, std::atomic<bool> const& abort,
                                 std::function<void(int, int)> const& progress = {});
/// The same with the flood that `flood` gives (over the relief of the region's image; the flood is the second half
/// of the progress), asked for once the seeds are found sound; null stops the run (`Aborted` when `abort` is set,
/// else `Failed`). A flood kept from the last run grows only the seeds added since (which may settle ties otherwise
/// than a fresh flood: see `MarkerFlood`); a completed result takes the memory of `*resultMemory` when given (an
/// earlier result, whose pages are at hand).
WatershedOutcome seededWatershed(WatershedRegion const& region, std::function<MarkerFlood*()> const& flood, std::atomic<bool> const& abort,
                                 std::function<void(int, int)> const& progress = {}, std::vector<std::uint8_t>* resultMemory = nullptr);

/// Floods the seeds of `labels` (the values of a region's label map, as `WatershedRegion::labels`, with `locked`
/// labels) over `flood` without a result, ahead of the strokes to come: a `seededWatershed` with that flood then grows
/// only the seeds they add. `progress` as the second half of a watershed's; false when `abort` came first.
bool floodSeedsAhead(MarkerFlood& flood, std::uint8_t const* labels, std::array<bool, 256> const& locked, std::atomic<bool> const& abort,
                     std::function<void(int, int)> const& progress = {});

/// The relief that the seeds flood: the gradient magnitude (as `watershedGradient`) of `image`, the region's voxels
/// laid out by `imageSteps` (x fastest, read where they lie; the region's own `image` may stay empty), on all cores,
/// told as the first half of the progress. Null when `abort` came first or the gradient failed (logged).
std::shared_ptr<FloodRelief const> watershedRelief(WatershedRegion const& region, float const* image, VoxelSteps const& imageSteps,
                                                   std::atomic<bool> const& abort, std::function<void(int, int)> const& progress = {});

}    // namespace Ombrelix::Seg
