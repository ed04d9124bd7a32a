#pragma once

#include "sdk/image/MemImage.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Ombrelix::Seg {

/// The relief a marker flood runs over: one level per voxel, the values quantised to `levels` steps over their range
/// (order kept; values closer than a step may share a level), inside a frame one voxel wide (no frame along z for a
/// single slice), so that the flood visits neighbours without bounds checks. Built once per image and kept for every
/// flood over it.
class FloodRelief
{
public:
    static constexpr int levels = 1 << 16;

    /// `values` holds one value per voxel of `dimensions`, x fastest; built on all cores.
    FloodRelief(float const* values, std::array<int, 3> const& dimensions);

    std::array<int, 3> const& dimensions() const { return m_dimensions; }
    std::size_t voxelCount() const;
    /// Extent of the framed volume along each axis.
    std::array<std::size_t, 3> const& framed() const { return m_framed; }
    std::size_t framedVoxelCount() const { return m_framed[0] * m_framed[1] * m_framed[2]; }
    std::size_t framedIndex(int x, int y, int z) const;
    std::uint16_t level(std::size_t framedVoxel) const { return m_levels[framedVoxel]; }
    std::uint16_t const* levelData() const { return m_levels.data(); }
    /// Offsets of the fully connected neighbours in the framed volume, in raster order (z, then y, then x slowest
    /// to fastest), as 26 in a volume and 8 in a single slice.
    std::vector<std::ptrdiff_t> const& neighbours() const { return m_neighbours; }

private:
    void fillFrame(std::uint16_t level);

    std::array<int, 3> m_dimensions;
    std::array<std::size_t, 3> m_framed;
    /// Framed; the frame is at the highest level (a flood never takes it).
    Ombrelix::VoxelBlock<std::uint16_t> m_levels;
    std::vector<std::ptrdiff_t> m_neighbours;
};

/// Grows markers (0 for voxels still to decide; any other value is a marker) over a relief, fully connected and
/// without watershed lines: the lowest voxels next to a flooded region are taken first, and among equal levels the
/// voxel queued first, so the result is voxel for voxel that of ITK's morphological watershed from markers
/// (Beucher's flood with a hierarchical queue) over the relief's levels, ties included. The queue holds a bucket per
/// level: linear in the number of voxels.
///
/// Keeps its buffers and, for each voxel its last completed flood took, when it was reached: the level being taken and
/// the step of that level's breadth-first wave. A flood whose markers only add markers on voxels that were no markers
/// does not flood again: the new markers grow from themselves alone and take a voxel where they reach it sooner than
/// its label did (a lower level, or the same level in an earlier step), which is where a fresh flood gives it to them.
/// Where both reach a voxel at the same level and step, the new marker takes it when its label differs, so that the
/// whole region behind the voxel goes with it; a fresh flood decides such ties by the order in which it queued the
/// two, so the results can differ there, and only there: every voxel keeps a label whose markers reach it over the
/// lowest pass of any marker's, and every region stays joined to a marker of its own. Where markers are gone (or
/// changed), the region of their label around them is let go, and the markers left in it and the labels around it
/// grow into it the same way, unless their labels hold a large part of the volume; then, and after a flood without
/// markers, the flood starts from the beginning.
///
/// A flood from the beginning over a large volume takes slabs of slices on threads of their own, level by level in
/// step: a slab takes the voxels it reaches at the level, the voxels it reaches in the slabs beside it are handed to
/// them, and no slab goes on to the next level before every slab is done with this one. Voxels are then taken at the
/// same levels as by one thread; where two labels reach a voxel at the same level, which takes it can differ from a
/// flood on one thread, as it can after new markers.
class MarkerFlood
{
public:
    /// `slabs`: how many slabs (and threads) a flood from the beginning takes; 0 for as many as the cores and the
    /// volume's size call for (one for small volumes, which are then flooded voxel for voxel as ITK's).
    explicit MarkerFlood(std::shared_ptr<FloodRelief const> relief, int slabs = 0);
    ~MarkerFlood();
    MarkerFlood(MarkerFlood const&) = delete;
    MarkerFlood& operator=(MarkerFlood const&) = delete;

    /// Readies the flood's memory (on all cores) ahead of its first flood, which does it otherwise; false when `abort`
    /// came first.
    bool prepare(std::atomic<bool> const& abort);

    FloodRelief const& relief() const { return *m_relief; }
    std::shared_ptr<FloodRelief const> const& sharedRelief() const { return m_relief; }

    /// The value of each label as a marker: `markerOf[label]`, 0 for a voxel still to decide.
    using MarkerTable = std::array<std::uint8_t, 256>;
    static MarkerTable const& identity();

    /// The flooded labels of the markers that `labels` gives through `markerOf` (one label per voxel of the relief,
    /// x fastest).
    /// `abort` is polled every few thousand voxels; on abort nothing is returned (and the next flood starts from the
    /// beginning). `progress` (may be empty) is told the voxels taken so far and the voxel count. The result takes
    /// the memory of `*memory` when given (an earlier result, whose pages are at hand), which an abort leaves as it is.
    std::optional<std::vector<std::uint8_t>> flood(std::uint8_t const* labels, MarkerTable const& markerOf,
                                                   std::atomic<bool> const& abort,
                                                   std::function<void(std::size_t, std::size_t)> const& progress = {},
                                                   std::vector<std::uint8_t>* memory = nullptr);

    /// The same without a result: a flood ahead of the strokes to come, which later floods grow from. False when
    /// `abort` came first.
    bool floodAhead(std::uint8_t const* labels, MarkerTable const& markerOf, std::atomic<bool> const& abort,
                    std::function<void(std::size_t, std::size_t)> const& progress = {});

    /// How the last flood came to its result; for tests and measurements.
    enum class Course
    {
        Anew,
        Grown,
        Unchanged
    };
    Course lastCourse() const { return m_lastCourse; }

private:
    class BucketQueue;
    struct Slab;
    struct SlabsInStep;
    class SlabThread;
    /// A voxel to grow from and the level from which it does.
    struct GrowthStart
    {
        std::uint32_t voxel;
        std::uint16_t level;
    };
    /// Where the markers of `labels` differ from the last completed flood's (their markers then set): the voxels to
    /// grow from, over the last result; nothing once `abort` is set or when the flood had better start from the
    /// beginning (after a flood without markers, from which new ones would grow over every voxel, or when what markers
    /// leave is a large part of the volume).
    std::optional<std::vector<GrowthStart>> changedMarkers(std::uint8_t const* labels, MarkerTable const& markerOf, std::atomic<bool> const& abort);
    /// Lets go of the regions of the `gone` markers' labels around them (their old labels still in `m_labels`): the
    /// markers in them and the voxels that hold a label around them are added to `starts`; false when the regions or
    /// their rims are too large.
    bool releaseRegionsOf(std::vector<std::uint32_t> const& gone, std::vector<GrowthStart>& starts, std::atomic<bool> const& abort);
    /// The two below: false once `abort` is set.
    bool startAnew(std::uint8_t const* labels, MarkerTable const& markerOf, std::atomic<bool> const& abort);
    bool queueMarkers(std::atomic<bool> const& abort);
    /// Calls `visit(framed voxel, its marker)` for every voxel of slice `z`.
    template <class Visit>
    void forEachMarkerOfSlice(int z, std::uint8_t const* labels, MarkerTable const& markerOf, Visit&& visit) const;
    bool run(std::atomic<bool> const& abort, std::function<void(std::size_t, std::size_t)> const& progress);
    /// Floods the slab of `index` level by level in step with the others.
    void floodSlab(std::size_t index, SlabsInStep& step, std::atomic<bool> const& abort,
                   std::function<void(std::size_t, std::size_t)> const& progress);
    Slab& slabOf(std::size_t framedVoxel);
    /// Fills `m_reachedAt` from the queue log of the last flood from the start; false once `abort` is set.
    bool recordReachedAt(std::atomic<bool> const& abort);
    /// Grows `starts` (markers, and the labels around regions let go) over the last flood's result.
    bool grow(std::vector<GrowthStart> const& starts, std::atomic<bool> const& abort, std::function<void(std::size_t, std::size_t)> const& progress);
    /// The labels without the frame, in the memory of `*memory` when given; nothing once `abort` is set.
    std::optional<std::vector<std::uint8_t>> unframedLabels(std::vector<std::uint8_t>* memory, std::atomic<bool> const& abort) const;

    std::shared_ptr<FloodRelief const> m_relief;
    /// Framed: the labels as the flood goes and the markers it started from.
    Ombrelix::VoxelBlock<std::uint8_t> m_labels;
    Ombrelix::VoxelBlock<std::uint8_t> m_markers;
    /// Framed, a bit per voxel: whether it has a label, while a flood runs; while new markers grow, whether they took
    /// it (or it is a marker).
    Ombrelix::VoxelBlock<std::uint64_t> m_decided;
    /// The voxels the last flood from the start queued, in turn (where each voxel's own entry would be a write to a
    /// far place for every voxel), a part for each slab.
    Ombrelix::VoxelBlock<std::uint32_t> m_queueLog;
    std::vector<Slab> m_slabs;
    /// Framed: when each voxel a flood took was reached, made from the log when new markers first grow (not kept for
    /// markers); whether it holds the last flood's.
    Ombrelix::VoxelBlock<std::uint32_t> m_reachedAt;
    bool m_reachedAtKept = false;
    std::unique_ptr<BucketQueue> m_queue;
    bool m_prepared = false;
    bool m_completed = false;
    bool m_anyMarker = false;
    Course m_lastCourse = Course::Anew;
};

/// One flood over `relief` without keeping anything (see `MarkerFlood`).
std::optional<std::vector<std::uint8_t>> floodFromMarkers(FloodRelief const& relief, std::vector<std::uint8_t> const& markers,
                                                          std::atomic<bool> const& abort,
                                                          std::function<void(std::size_t, std::size_t)> const& progress = {});

}    // namespace Ombrelix::Seg
