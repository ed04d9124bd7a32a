#pragma once

#include "sdk/core/Signal.h"
#include "sdk/seg/SeededWatershed.h"
#include "sdk/view/Adapters.h"

#include <Eigen/Core>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace Ombrelix {
class MemImage;
class Progress;
class SharedImageSet;
}

namespace Ombrelix::Seg {

class MarkerFlood;

/// Interactive seeded watershed over the focused frame of an image: the label map's seeds (label values, and 253 for
/// background) grow over the image's gradient into a segmentation that the slice views show as a preview until it
/// is applied to the label map or discarded.
///
/// A computation runs on a worker thread over a copy of the label-map voxels inside the crop region, which the worker
/// takes as it starts (a stroke aborts the computation before it paints); its reports (`computationStarted`,
/// `progressChanged`, `stopped`) are emitted on that thread. The image's voxels there and their gradient are read and
/// computed on a thread of their own, which an abort does not stop: the worker stops waiting at once, and the next
/// computation on the same image, crop and smoothing takes the gradient as it is, so that new seeds only flood again,
/// from the level at which the last flood first came near them (see `MarkerFlood`). Destroying the tool aborts and
/// joins the worker, so no report follows the tool's end.
class WatershedTool
{
public:
    using StopReason = WatershedStop;

    WatershedTool(SharedImageSet const& image, SharedImageSet& labelMap, DisplayWidgetMultiAdapter views);
    ~WatershedTool();
    WatershedTool(WatershedTool const&) = delete;
    WatershedTool& operator=(WatershedTool const&) = delete;

    void setPreviewOpacity(float opacity);
    /// Whether the volume view shows the preview too, in place of the label map's frame (on by default).
    void setShow3DPreview(bool show) { m_show3DPreview = show; }
    /// A locked label keeps its voxels (and the region its voxels claim) when a result is applied.
    void setLocking(std::uint8_t value, bool locked);
    /// The part of the frame the computation looks at (voxels); the default is the whole frame.
    void setCropRegion(Eigen::Vector3i const& extent, Eigen::Vector3i const& offset);
    void setInputSmoothing(int smoothing) { m_smoothing = smoothing; }
    int inputSmoothing() const { return m_smoothing; }

    /// Puts the preview into the slice views, and starts computing the focused frame's gradient for the first
    /// computation and then flooding the seeds the label map holds, so that the first computation grows only the
    /// seeds painted since.
    void enable();

    /// Aborts a running computation and starts one on the focused frame.
    void startComputation();
    /// Asks a running computation to stop; with `wait` returns only when it has.
    void abortComputation(bool wait);
    bool isIdle() const { return !m_running.load(); }

    /// Whether a completed computation left a result.
    bool hasResult() const;
    /// Writes the result into its frame of the label map, sparing locked labels and background seeds; false (and
    /// nothing written) without a result or when the label map changed size.
    bool applyResult();
    /// Drops the result and stops a running computation, which then keeps nothing: its seeds are the ones dropped.
    void discardResult();

    /// Turns the background seeds of a frame into 0; true when there were any.
    bool removeSeedsFromLabelMap(int frame);
    /// Every non-zero voxel of `seeds`' focused frame becomes a background seed of the focused frame (locked labels
    /// kept); false (nothing changed) when the frame is not an 8-bit map of the same size.
    bool setBackgroundSeeds(SharedImageSet& seeds, Progress* progress);

    SignalImpl<true> computationStarted;
    SignalImpl<true, int, int> progressChanged;
    SignalImpl<true, StopReason> stopped;

private:
    class Preview;
    /// What a computation works on: the region (its labels copied, its image left empty) and where its image comes
    /// from.
    struct Job;
    /// Computes the relief of one image region on a thread of its own, and makes the flood over it.
    class ReliefTask;
    std::optional<Job> prepareJob(int frame) const;
    /// Makes the relief task the one of `job`'s region, computing it unless it is computed already; with
    /// `floodSeeds` a new task floods the job's seeds too.
    void computeReliefFor(Job const& job, bool floodSeeds = false);
    void run(Job& job);
    /// Grows the memory of the next result to `voxels` (that of a dropped result when it has none; fresh pages touched
    /// here, while the relief is computed or the last result is shown, and not in the flood's last pass), in steps
    /// that look at the abort flag.
    void readyResultMemory(std::size_t voxels);
    /// Leaves no result; its memory waits for the next computation. Called with the result's mutex held.
    void dropResult();
    void joinWorker();

    SharedImageSet const& m_image;
    SharedImageSet& m_labelMap;
    DisplayWidgetMultiAdapter m_views;
    std::array<bool, 256> m_locked{};
    Eigen::Vector3i m_cropExtent = Eigen::Vector3i::Zero();
    Eigen::Vector3i m_cropOffset = Eigen::Vector3i::Zero();
    int m_smoothing = 0;
    bool m_show3DPreview = true;

    std::thread m_worker;
    std::atomic<bool> m_abort{false};
    std::atomic<bool> m_running{false};

    /// Guards the result, which the worker writes and the GUI thread reads.
    mutable std::mutex m_resultMutex;
    int m_resultFrame = -1;
    Eigen::Vector3i m_resultOffset = Eigen::Vector3i::Zero();
    Eigen::Vector3i m_resultExtent = Eigen::Vector3i::Zero();
    std::vector<std::uint8_t> m_result;
    /// The memory of the last result applied or discarded, which the next computation takes (its pages are at hand).
    std::vector<std::uint8_t> m_droppedResult;

    std::unique_ptr<Preview> m_preview;
    bool m_enabled = false;
    /// The relief of the region last flooded, computed or being computed; only a worker uses it, one at a time.
    std::unique_ptr<ReliefTask> m_relief;
    /// Tasks of earlier images, cancelled, until their threads end.
    std::vector<std::unique_ptr<ReliefTask>> m_retiredReliefs;
    /// The flood over the relief last flooded, with its buffers and its last course; only a worker uses it.
    std::unique_ptr<MarkerFlood> m_flood;
    /// The label copy of the last computation and the memory of an earlier result, which the next computation fills;
    /// only a worker uses them.
    std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>> m_labelBuffer;
    std::vector<std::uint8_t> m_resultBuffer;
};

}    // namespace Ombrelix::Seg
