#include "sdk/seg/WatershedTool.h"

#include "sdk/core/Log.h"
#include "sdk/core/RawBuffer.h"
#include "sdk/image/LabelDataComponent.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/MarkerFlood.h"
#include "sdk/view/GlIsolineRenderer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>

namespace Ombrelix::Seg {

namespace {

/// Calls `visit(frame index, region index)` for every voxel of a box of a frame.
template <class Visit>
void forEachInBox(Eigen::Vector3i const& frameDims, Eigen::Vector3i const& offset, Eigen::Vector3i const& extent, Visit&& visit)
{
    std::size_t region = 0;
    for (int z = 0; z < extent.z(); ++z)
        for (int y = 0; y < extent.y(); ++y)
        {
            std::size_t const row = std::size_t(offset.x()) +
                                    std::size_t(frameDims.x()) * (std::size_t(y + offset.y()) + std::size_t(frameDims.y()) * std::size_t(z + offset.z()));
            for (int x = 0; x < extent.x(); ++x)
                visit(row + std::size_t(x), region++);
        }
}

/// Calls `visit(frame index, region index)` for the first voxel of every row of a box of a frame; the rows run on all
/// cores.
template <class Visit>
void forEachRowInBox(Eigen::Vector3i const& frameDims, Eigen::Vector3i const& offset, Eigen::Vector3i const& extent, Visit&& visit)
{
    int const rows = extent.y() * extent.z();
#pragma omp parallel for schedule(static)
    for (int row = 0; row < rows; ++row)
    {
        int const y = row % extent.y(), z = row / extent.y();
        visit(std::size_t(offset.x()) + std::size_t(frameDims.x()) * (std::size_t(y + offset.y()) + std::size_t(frameDims.y()) * std::size_t(z + offset.z())),
              std::size_t(row) * std::size_t(extent.x()));
    }
}

}    // namespace

struct WatershedTool::Job
{
    int frame = -1;
    Eigen::Vector3i frameDims = Eigen::Vector3i::Zero();
    Eigen::Vector3i offset = Eigen::Vector3i::Zero();
    Eigen::Vector3i extent = Eigen::Vector3i::Zero();
    WatershedRegion region;
    std::shared_ptr<MemImage const> image;
    std::uint64_t revision = 0;
    /// The label map's frame, copied into the region by the worker.
    std::shared_ptr<MemImage const> labels;

    /// Into `buffer` (kept from the last job, so that its pages are at hand), which the region then holds; rows are
    /// skipped once `abort` is set.
    void copyLabels(std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>>&& buffer, std::atomic<bool> const& abort)
    {
        region.labels = std::move(buffer);
        copyLabelsInto(region.labels, abort);
    }

    void copyLabelsInto(std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>>& copy, std::atomic<bool> const& abort) const
    {
        std::size_t const count = extent.cast<std::size_t>().prod();
        if (copy.capacity() < count)
        {
            // Fresh memory: a fault per 4 KiB page would cost more than the copy.
            copy = {};
            copy.reserve(count);
            LargeMemory::adviseHugePages(copy.data(), copy.capacity());
        }
        copy.resize(count);
        auto const* voxels = static_cast<std::uint8_t const*>(labels->data());
        forEachRowInBox(frameDims, offset, extent, [&](std::size_t voxel, std::size_t index) {
            if (!abort.load(std::memory_order_relaxed))
                std::memcpy(&copy[index], voxels + voxel, std::size_t(extent.x()));
        });
    }
};

class WatershedTool::ReliefTask
{
public:
    /// With `floodSeeds` the flood made with the relief floods the job's seeds (as the label map holds them when the
    /// relief is done).
    ReliefTask(Job const& job, bool floodSeeds)
        : m_image(job.image), m_revision(job.revision), m_offset(job.offset), m_extent(job.extent), m_spacing(job.region.spacing),
          m_smoothing(job.region.smoothing), m_thread([this, job = floodSeeds ? std::optional<Job>(job) : std::nullopt, image = job.image,
                                                       frameDims = job.frameDims] { compute(*image, frameDims, job); })
    {
    }
    ~ReliefTask()
    {
        cancel();
        m_thread.join();
        if (m_aheadThread.joinable())
            m_aheadThread.join();
    }
    ReliefTask(ReliefTask const&) = delete;
    ReliefTask& operator=(ReliefTask const&) = delete;

    /// Whether the task computes (or computed) the relief of the job's region; a failed one does not.
    bool serves(Job const& job) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return !(m_finished && !m_relief) && m_image.lock() == job.image && m_revision == job.revision && m_offset == job.offset &&
               m_extent == job.extent && m_spacing == job.region.spacing && m_smoothing == job.region.smoothing;
    }
    /// Stops the computation soon and lets go of a flood no computation took.
    void cancel()
    {
        m_cancel = true;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_flood.reset();
    }
    bool finished() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_finished && !m_floodingAhead;
    }

    /// The relief once computed, telling `progress` how far the computation came meanwhile; null when `abort` came
    /// first (looked at every few milliseconds) or the computation failed.
    std::shared_ptr<FloodRelief const> wait(std::atomic<bool> const& abort, std::function<void(int, int)> const& progress)
    {
        int told = -1;
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_done.wait_for(lock, std::chrono::milliseconds(2), [this] { return m_finished && !m_floodingAhead; }))
        {
            if (abort.load())
                return nullptr;
            if (int const now = m_progress.load(); now != told && progress)
            {
                told = now;
                lock.unlock();
                progress(now, m_progressMaximum.load());
                lock.lock();
            }
        }
        return m_relief;
    }

    /// Floods `seeds` (a region's label values, `locked` labels among them) ahead of the next computation on a thread
    /// of its own, over `flood` when it floods this task's relief, else over the task's own flood; `wait` waits for
    /// it, and `takeFlood` then gives the flood. A computation that waits for it rather than flooding anew is done no
    /// later, as this flood started first.
    void floodAhead(std::unique_ptr<MarkerFlood> flood, std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>> seeds,
                    std::array<bool, 256> const& locked)
    {
        if (m_aheadThread.joinable())
            m_aheadThread.join();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_floodingAhead = true;
        }
        m_aheadThread = std::thread([this, flood = std::move(flood), seeds = std::move(seeds), locked]() mutable {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_done.wait(lock, [this] { return m_finished; });
            if (!flood || flood->sharedRelief() != m_relief)
                flood = std::move(m_flood);
            lock.unlock();
            if (flood && !m_cancel.load())
                floodSeeds(flood, seeds.data(), locked);
            lock.lock();
            if (!m_cancel.load())
                m_flood = std::move(flood);
            m_floodingAhead = false;
            m_done.notify_all();
        });
    }

    /// The flood over the relief, made with it (its buffers ready before the first computation needs them); the
    /// first caller takes it, later ones get null.
    std::unique_ptr<MarkerFlood> takeFlood()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::move(m_flood);
    }

private:
    void compute(MemImage const& voxels, Eigen::Vector3i const& frameDims, std::optional<Job> const& seeds)
    {
        WatershedRegion region;
        for (int axis = 0; axis < 3; ++axis)
            region.dimensions[std::size_t(axis)] = m_extent[axis];
        region.spacing = m_spacing;
        region.smoothing = m_smoothing;
        std::shared_ptr<FloodRelief const> relief;
        std::unique_ptr<MarkerFlood> flood;
        try
        {
            // A float image is read where it lies: a copy would cost a pass over fresh memory before the gradient.
            std::optional<Ombrelix::VoxelBlock<float>> converted;
            float const* image = nullptr;
            VoxelSteps steps = VoxelSteps::contiguous(region.dimensions);
            if (voxels.type() == PixelType::Float && voxels.channels() == 1)
            {
                steps = VoxelSteps::contiguous({frameDims.x(), frameDims.y(), frameDims.z()});
                image = static_cast<float const*>(voxels.data()) + m_offset.x() + m_offset.y() * steps.row + m_offset.z() * steps.slice;
            }
            else
                image = converted.emplace(regionOf(voxels, frameDims)).data();
            if (!m_cancel.load())
                relief = watershedRelief(region, image, steps, m_cancel, [this](int value, int maximum) {
                    m_progressMaximum = maximum;
                    m_progress = value;
                });
            if (relief && !m_cancel.load())
            {
                flood = std::make_unique<MarkerFlood>(relief);
                flood->prepare(m_cancel);
            }
            if (flood && seeds && !m_cancel.load())
            {
                std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>> labels;
                seeds->copyLabelsInto(labels, m_cancel);
                if (!m_cancel.load())
                    floodSeeds(flood, labels.data(), seeds->region.locked);
            }
        }
        catch (std::bad_alloc const&)
        {
            Log::error("Seg.Watershed", "Watershed failed: not enough memory for the image");
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_relief = std::move(relief);
        if (!m_cancel.load())
            m_flood = std::move(flood);
        m_finished = true;
        m_done.notify_all();
    }

    /// Floods `seeds` over `flood`, telling the progress as a computation would; lets go of the flood when memory
    /// runs out. Seeds copied while a stroke painted hold some of its seeds and not others: the flood is sound for
    /// the seeds it was given, which the next computation compares with its own.
    void floodSeeds(std::unique_ptr<MarkerFlood>& flood, std::uint8_t const* seeds, std::array<bool, 256> const& locked)
    {
        try
        {
            floodSeedsAhead(*flood, seeds, locked, m_cancel, [this](int value, int maximum) {
                m_progressMaximum = maximum;
                m_progress = value;
            });
        }
        catch (std::bad_alloc const&)
        {
            Log::error("Seg.Watershed", "Watershed failed: not enough memory for the flood");
            flood.reset();
        }
    }

    /// The region's voxels of the first channel as float.
    Ombrelix::VoxelBlock<float> regionOf(MemImage const& voxels, Eigen::Vector3i const& frameDims) const
    {
        Ombrelix::VoxelBlock<float> image(m_extent.cast<std::size_t>().prod());
        auto const channels = std::size_t(voxels.channels());
        auto const width = std::size_t(m_extent.x());
        forEachRowInBox(frameDims, m_offset, m_extent, [&](std::size_t voxel, std::size_t index) {
            if (m_cancel.load(std::memory_order_relaxed))
                return;
            for (std::size_t x = 0; x < width; ++x)
                image[index + x] = float(voxels.valueAsDouble((voxel + x) * channels));
        });
        return image;
    }

    std::weak_ptr<MemImage const> const m_image;
    std::uint64_t const m_revision;
    Eigen::Vector3i const m_offset;
    Eigen::Vector3i const m_extent;
    std::array<double, 3> const m_spacing;
    int const m_smoothing;

    std::atomic<bool> m_cancel{false};
    std::atomic<int> m_progress{0};
    std::atomic<int> m_progressMaximum{1};
    mutable std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    bool m_floodingAhead = false;
    std::shared_ptr<FloodRelief const> m_relief;
    std::unique_ptr<MarkerFlood> m_flood;
    std::thread m_aheadThread;
    /// Last: starts once everything above exists.
    std::thread m_thread;
};

/// Shows the latest result as a label map of its frame, rebuilt on the GUI thread when the result changed.
class WatershedTool::Preview : public GlObject
{
public:
    explicit Preview(WatershedTool& tool) : m_tool(tool) {}

    void setOpacity(float opacity) { m_renderer.setOpacity(opacity); }
    void invalidate() { m_shown = m_volumeShown = -2; }

    void draw(GlView const& view) override
    {
        std::lock_guard<std::mutex> lock(m_tool.m_resultMutex);
        if (m_tool.m_image.focus() != m_tool.m_resultFrame || m_tool.m_result.empty())
            return;
        if (m_shown != m_tool.m_resultFrame)
            rebuild();
        m_renderer.setLabelDataComponent(m_tool.m_labelMap.components().get<LabelDataComponent>());
        m_renderer.draw(view);
    }
    std::string typeName() const override { return "WatershedPreview"; }

    /// The label map's frame as applying the result would leave it.
    std::shared_ptr<SharedImage> volumeLabelFrame() override
    {
        std::lock_guard<std::mutex> lock(m_tool.m_resultMutex);
        if (!m_tool.m_show3DPreview || m_tool.m_image.focus() != m_tool.m_resultFrame || m_tool.m_result.empty())
            return nullptr;
        if (m_volumeShown != m_tool.m_resultFrame)
            rebuildVolume();
        return m_volumeLabels;
    }

private:
    void rebuild()
    {
        m_shown = m_tool.m_resultFrame;
        SharedImage const& target = *m_tool.m_labelMap.get(m_shown);
        auto preview = TypedImage<std::uint8_t>::zeros(target.descriptor());
        std::vector<std::uint8_t> const& result = m_tool.m_result;
        forEachInBox(target.descriptor().dimensions(), m_tool.m_resultOffset, m_tool.m_resultExtent,
                     [&](std::size_t voxel, std::size_t region) { (*preview)[voxel] = result[region]; });
        m_renderer.setLabelMap(std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(preview)), target.matrix()));
    }

    void rebuildVolume()
    {
        m_volumeShown = m_tool.m_resultFrame;
        m_volumeLabels.reset();
        SharedImage const& target = *m_tool.m_labelMap.get(m_volumeShown);
        if (target.descriptor().pixelType() != PixelType::UByte)
            return;
        auto merged = TypedImage<std::uint8_t>::zeros(target.descriptor());
        auto const* current = static_cast<std::uint8_t const*>(target.mem()->data());
        std::copy(current, current + target.descriptor().elementCount(), &(*merged)[0]);
        std::vector<std::uint8_t> const& result = m_tool.m_result;
        forEachInBox(target.descriptor().dimensions(), m_tool.m_resultOffset, m_tool.m_resultExtent, [&](std::size_t voxel, std::size_t region) {
            if (!m_tool.m_locked[current[voxel]] && current[voxel] != backgroundSeedValue)
                (*merged)[voxel] = result[region];
        });
        m_volumeLabels = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(merged)), target.matrix());
    }

    WatershedTool& m_tool;
    GlLabelRenderer m_renderer{0.5};
    int m_shown = -2;
    std::shared_ptr<SharedImage> m_volumeLabels;
    int m_volumeShown = -2;
};

WatershedTool::WatershedTool(SharedImageSet const& image, SharedImageSet& labelMap, DisplayWidgetMultiAdapter views)
    : m_image(image), m_labelMap(labelMap), m_views(views), m_preview(std::make_unique<Preview>(*this))
{
    if (SharedImage const* frame = image.get())
        m_cropExtent = frame->descriptor().dimensions();
}

WatershedTool::~WatershedTool()
{
    abortComputation(true);
    if (m_enabled)
        for (InteractiveViewAdapter const& view : m_views.views())
            view.removeObject(m_preview.get());
}

void WatershedTool::setPreviewOpacity(float opacity)
{
    m_preview->setOpacity(opacity);
}

void WatershedTool::setLocking(std::uint8_t value, bool locked)
{
    m_locked[value] = locked;
}

void WatershedTool::setCropRegion(Eigen::Vector3i const& extent, Eigen::Vector3i const& offset)
{
    m_cropExtent = extent;
    m_cropOffset = offset;
}

void WatershedTool::enable()
{
    if (m_enabled)
        return;
    m_enabled = true;
    for (InteractiveViewAdapter const& view : m_views.views())
        view.addObject(m_preview.get());
    // The gradient does not depend on the seeds: it is computed while the user paints the first stroke, and the seeds
    // painted before are flooded over it, so that the stroke's own seeds are all the first computation grows. Only
    // before the first computation, as the relief and the flood belong to the worker from then on.
    if (!m_worker.joinable())
        if (std::optional<Job> job = prepareJob(m_image.focus()))
            computeReliefFor(*job, true);
}

std::optional<WatershedTool::Job> WatershedTool::prepareJob(int frame) const
{
    SharedImage const* image = m_image.get(frame);
    SharedImage const* labels = m_labelMap.get(frame);
    if (!image || !labels || labels->descriptor().pixelType() != PixelType::UByte ||
        labels->descriptor().dimensions() != image->descriptor().dimensions())
        return std::nullopt;
    Job job;
    job.frame = frame;
    job.frameDims = image->descriptor().dimensions();
    job.offset = m_cropOffset.cwiseMax(0).cwiseMin(job.frameDims - Eigen::Vector3i::Ones());
    job.extent = m_cropExtent.cwiseMin(job.frameDims - job.offset).cwiseMax(1);
    job.image = image->sharedMem();
    job.revision = image->memRevision();
    WatershedRegion& region = job.region;
    for (int axis = 0; axis < 3; ++axis)
    {
        region.dimensions[std::size_t(axis)] = job.extent[axis];
        region.spacing[std::size_t(axis)] = image->descriptor().spacing()[axis];
    }
    region.locked = m_locked;
    region.smoothing = m_smoothing;
    job.labels = labels->sharedMem();
    return job;
}

void WatershedTool::computeReliefFor(Job const& job, bool floodSeeds)
{
    m_retiredReliefs.erase(std::remove_if(m_retiredReliefs.begin(), m_retiredReliefs.end(), [](auto const& task) { return task->finished(); }),
                           m_retiredReliefs.end());
    if (m_relief && !m_relief->serves(job))
    {
        m_relief->cancel();
        m_retiredReliefs.push_back(std::move(m_relief));
    }
    if (!m_relief)
        m_relief = std::make_unique<ReliefTask>(job, floodSeeds);
}

void WatershedTool::run(Job& job)
{
    computeReliefFor(job);
    auto const progress = [this](int value, int maximum) { progressChanged.emitSignal(value, maximum); };
    auto const flood = [&]() -> MarkerFlood* {
        std::shared_ptr<FloodRelief const> relief = m_relief->wait(m_abort, progress);
        if (!relief)
            return nullptr;
        if (!m_flood || m_flood->sharedRelief() != relief)
        {
            m_flood = m_relief->takeFlood();
            if (!m_flood)
                m_flood = std::make_unique<MarkerFlood>(std::move(relief));
        }
        return m_flood.get();
    };
    WatershedOutcome outcome;
    try
    {
        // Strokes abort a computation before they paint: a copy that a stroke overlapped is never flooded.
        job.copyLabels(std::move(m_labelBuffer), m_abort);
        readyResultMemory(job.extent.cast<std::size_t>().prod());
        outcome = seededWatershed(job.region, flood, m_abort, progress, &m_resultBuffer);
    }
    catch (std::bad_alloc const&)
    {
        Log::error("Seg.Watershed", "Watershed failed: not enough memory for the flood");
        m_flood.reset();
        outcome.stop = WatershedStop::Failed;
    }
    if (outcome.stop == WatershedStop::Completed)
    {
        std::lock_guard<std::mutex> lock(m_resultMutex);
        // Discarded after the flood had finished, the result comes from seeds that are gone.
        if (m_abort)
            outcome.stop = WatershedStop::Aborted;
        else
        {
            m_resultFrame = job.frame;
            m_resultOffset = job.offset;
            m_resultExtent = job.extent;
            // The last result's memory (kept when it was applied or dropped) serves the next computation.
            std::swap(m_result, outcome.labels);
            m_preview->invalidate();
        }
        m_resultBuffer = std::move(outcome.labels);
    }
    m_running = false;
    stopped.emitSignal(outcome.stop);
    // Seeds of one kind only: the next stroke likely paints the other, and grows over these seeds' flood, made by the
    // relief's task while the user paints.
    if (outcome.stop == WatershedStop::NeedTwoLabels || outcome.stop == WatershedStop::NeedBackgroundSeeds)
        m_relief->floodAhead(std::move(m_flood), std::move(job.region.labels), job.region.locked);
    // The shown result holds the memory of the last one: the next one's grows while the user looks, until the next
    // computation or a discard aborts this.
    if (outcome.stop == WatershedStop::Completed)
        readyResultMemory(job.extent.cast<std::size_t>().prod());
    m_labelBuffer = std::move(job.region.labels);
}

void WatershedTool::readyResultMemory(std::size_t voxels)
{
    constexpr std::size_t step = std::size_t(256) << 10;
    if (m_resultBuffer.capacity() < voxels)
    {
        std::lock_guard<std::mutex> lock(m_resultMutex);
        if (m_droppedResult.capacity() >= voxels)
            std::swap(m_resultBuffer, m_droppedResult);
    }
    if (m_resultBuffer.capacity() < voxels)
    {
        m_resultBuffer = std::vector<std::uint8_t>();
        m_resultBuffer.reserve(voxels);
        LargeMemory::adviseHugePages(m_resultBuffer.data(), m_resultBuffer.capacity());
    }
    m_resultBuffer.resize(std::min(m_resultBuffer.size(), voxels));
    while (m_resultBuffer.size() < voxels && !m_abort.load())
        m_resultBuffer.resize(std::min(voxels, m_resultBuffer.size() + step));
}

void WatershedTool::startComputation()
{
    abortComputation(true);
    std::optional<Job> job = prepareJob(m_image.focus());
    m_abort = false;
    m_running = true;
    computationStarted.emitSignal();
    m_worker = std::thread([this, job = std::move(job)]() mutable {
        if (job)
            return run(*job);
        m_running = false;
        stopped.emitSignal(WatershedStop::Failed);
    });
}

void WatershedTool::abortComputation(bool wait)
{
    m_abort = true;
    if (wait)
        joinWorker();
}

void WatershedTool::joinWorker()
{
    if (m_worker.joinable())
        m_worker.join();
}

bool WatershedTool::hasResult() const
{
    std::lock_guard<std::mutex> lock(m_resultMutex);
    return !m_result.empty();
}

bool WatershedTool::applyResult()
{
    std::lock_guard<std::mutex> lock(m_resultMutex);
    SharedImage* labels = m_labelMap.get(m_resultFrame);
    if (m_result.empty() || !labels || labels->descriptor().pixelType() != PixelType::UByte ||
        ((m_resultOffset + m_resultExtent).array() > labels->descriptor().dimensions().array()).any())
        return false;
    auto* voxels = static_cast<std::uint8_t*>(labels->mem()->data());
    forEachInBox(labels->descriptor().dimensions(), m_resultOffset, m_resultExtent, [&](std::size_t voxel, std::size_t region) {
        std::uint8_t const current = voxels[voxel];
        if (!m_locked[current] && current != backgroundSeedValue)
            voxels[voxel] = m_result[region];
    });
    labels->setDirtyMem();
    dropResult();
    return true;
}

void WatershedTool::discardResult()
{
    m_abort = true;
    std::lock_guard<std::mutex> lock(m_resultMutex);
    dropResult();
}

void WatershedTool::dropResult()
{
    m_droppedResult = std::move(m_result);
    m_result.clear();
    m_resultFrame = -1;
}

bool WatershedTool::removeSeedsFromLabelMap(int frame)
{
    SharedImage* labels = m_labelMap.get(frame);
    if (!labels || labels->descriptor().pixelType() != PixelType::UByte)
        return false;
    auto* voxels = static_cast<std::uint8_t*>(labels->mem()->data());
    std::size_t const count = labels->descriptor().elementCount();
    bool removed = false;
    for (std::size_t i = 0; i < count; ++i)
        if (voxels[i] == backgroundSeedValue)
        {
            voxels[i] = 0;
            removed = true;
        }
    if (removed)
        labels->setDirtyMem();
    return removed;
}

bool WatershedTool::setBackgroundSeeds(SharedImageSet& seeds, Progress*)
{
    SharedImage* labels = m_labelMap.get();
    MemImage const* loaded = seeds.mem();
    if (!labels || !loaded || loaded->type() != PixelType::UByte || labels->descriptor().pixelType() != PixelType::UByte ||
        loaded->elementCount() != labels->descriptor().elementCount())
        return false;
    auto const* in = static_cast<std::uint8_t const*>(loaded->data());
    auto* out = static_cast<std::uint8_t*>(labels->mem()->data());
    for (std::size_t i = 0; i < loaded->elementCount(); ++i)
        if (in[i] != 0 && !m_locked[out[i]])
            out[i] = backgroundSeedValue;
    labels->setDirtyMem();
    return true;
}

}    // namespace Ombrelix::Seg
