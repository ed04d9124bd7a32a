/*
 * Keeps the contour numbers of each label map frame up to date on a worker thread and answers
 * which contour lies at a voxel. The GUI thread copies a frame's contours into a task and queues
 * it; the worker paints them into a new frame of numbers, which replaces the stored one under the
 * mutex. That mutex guards the stored frames, the pending list and the ready flag. A frame enters
 * the pending list before its task is queued and leaves it through `settle`, whether the task was
 * painted, dropped or refused.
 */
#include "segmentation/InstanceImage.h"

#include "model/DataSet.h"
#include "sdk/core/Log.h"
#include "sdk/core/ScopeGuard.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/ContoursStorageComponent.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <numeric>

namespace Ombrelix::Contouring {

namespace {

constexpr char const* instanceImageCategory = "Contouring.InstanceImage";
// Below this, one thread is faster than waking the others (most frames hold a few contours).
constexpr std::size_t instanceParallelContours = 64;

SharedImageSet* instanceLabelMap(DataSet const* dataSet)
{
    DataSet::PixelwiseData* layer = dataSet ? dataSet->pixelwise() : nullptr;
    return layer ? layer->labelMap.get() : nullptr;
}

/// Whether an update paints exactly what an earlier one painted: the same contours on the same grid.
bool repeats(FrameContours const& earlier, FrameContours const& update)
{
    auto const sameGeometry = [](Seg::FrameGeometry const& a, Seg::FrameGeometry const& b) {
        return a.dimensions == b.dimensions && a.spacing == b.spacing && a.isMetric == b.isMetric && a.matrix == b.matrix;
    };
    // Two updates that both lack a geometry do not count as a repeat, since there is nothing to
    // compare.
    return earlier.frame == update.frame && earlier.labelDescriptor == update.labelDescriptor && earlier.geometry && update.geometry &&
           sameGeometry(*earlier.geometry, *update.geometry) && earlier.contours == update.contours;
}

}    // namespace

InstanceImage::InstanceImage(DataSet* dataSet) : m_dataSet(dataSet), m_queue(this, queueCapacity)
{
    m_queue.start();
}

// Stopped in the body, while `process` and `dropped` still resolve to this class and the members
// they use are alive.
InstanceImage::~InstanceImage()
{
    m_queue.stop();
}

void InstanceImage::activate()
{
    initialise();
}

// The painted frames are kept, so that after the next activation `process` can return early for
// frames whose contours have not changed.
void InstanceImage::deactivate()
{
    m_queue.clearQueueAndWaitUntilCompleted();
}

void InstanceImage::dataSetChanged(DataSet* dataSet, bool active)
{
    // The worker may be reading the old dataset's copies only; it is safe to switch while it runs.
    m_dataSet = dataSet;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ready = false;
    }
    m_queue.clearQueueAndWaitUntilCompleted();
    if (dataSet && active)
        initialise();
}

// Empties the queue, discards stored frames that do not fit the label map and requests every frame
// anew.
void InstanceImage::initialise()
{
    m_queue.clearQueueAndWaitUntilCompleted();
    SharedImageSet* labels = instanceLabelMap(m_dataSet);
    if (!labels || labels->empty())
        return;
    int const n = labels->size();
    {
        ImageDescriptor const& descriptor = labels->get()->descriptor();
        std::lock_guard<std::mutex> lock(m_mutex);
        // `process` stores no frame without numbers, so the first entry can be read unchecked.
        // With 30 label frames the map is cleared from 51 entries on.
        if (!m_frames.empty() && (m_frames.size() > std::size_t(n) + 20 || m_frames.begin()->second.numbers->descriptor() != descriptor))
            m_frames.clear();
    }
    int const c = std::clamp(m_dataSet->image ? m_dataSet->image->focus() : 0, 0, n - 1);
    std::vector<int> order{c};
    // Frames are queued outwards from the focused one, so that the visible frame is answered
    // first: focus 2 of 5 frames gives 2, 1, 3, 0, 4.
    for (int d = 1; c - d >= 0 || c + d < n; ++d)
    {
        if (c - d >= 0)
            order.push_back(c - d);
        if (c + d < n)
            order.push_back(c + d);
    }
    // Requested before the ready flag is set, so that an unpainted frame answers `Pending` rather
    // than `NoContour`. The lock comes afterwards because `requestUpdate` takes the same mutex.
    requestUpdate(order);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ready = true;
}

void InstanceImage::requestUpdate(std::vector<int> const& frames)
{
    SharedImageSet* labels = instanceLabelMap(m_dataSet);
    if (!labels)
        return;
    auto const* store = labels->components().get<Seg::ContoursStorageComponent>();
    std::vector<int> requested;
    std::copy_if(frames.begin(), frames.end(), std::back_inserter(requested), [&](int frame) { return frame >= 0 && frame < labels->size(); });
    {
        // Marked before the first task is queued: a worker that finished earlier would find
        // nothing to settle, and the frame would stay pending. A frame requested twice gets two
        // entries.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending.insert(m_pending.end(), requested.begin(), requested.end());
    }
    // Each frame is handed to the worker as soon as it is copied, so that the worker starts on the first while the
    // others are copied.
    for (int frame : requested)
    {
        auto task = std::make_shared<FrameContours>();
        task->frame = frame;
        if (store)
        {
            std::vector<Seg::Contour*> const contours = store->contours(frame);
            task->contours.reserve(contours.size());
            for (Seg::Contour const* contour : contours)
                task->contours.push_back(*contour);
        }
        task->geometry = Seg::contourFrameGeometry(m_dataSet->image ? *m_dataSet->image : *labels, frame);
        task->labelDescriptor = labels->get(frame)->descriptor();
        if (!m_queue.enqueue(std::move(task)))
            settle(frame);
    }
}

int InstanceImage::getContourAt(int frame, int x, int y, int z) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_ready)
        return NotReady;
    // Numbers from before the requested update are withheld, even though the stored frame still
    // has them.
    if (std::find(m_pending.begin(), m_pending.end(), frame) != m_pending.end())
        return Pending;
    auto const found = m_frames.find(frame);
    if (found == m_frames.end())
        return NoContour;
    InstanceFrame const& numbers = *found->second.numbers;
    ImageDescriptor const& grid = numbers.descriptor();
    // `number` does not check bounds, so the voxel must lie on the stored grid before the lookup.
    if (x < 0 || y < 0 || z < 0 || x >= grid.width() || y >= grid.height() || z >= grid.slices() || grid.channels() < 1)
        return Outside;
    // Numbers are the index plus one: 3 gives contour 2, and an uncovered 0 gives -1, which is
    // `NoContour`.
    return int(numbers.number(x, y, z)) - 1;
}

void InstanceImage::waitUntilComplete()
{
    m_queue.waitUntilComplete();
}

bool InstanceImage::isPending(int frame) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::find(m_pending.begin(), m_pending.end(), frame) != m_pending.end();
}

bool InstanceImage::isReady() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ready;
}

void InstanceImage::dropped(std::shared_ptr<FrameContours> const& payload)
{
    settle(payload->frame);
}

// Removes one entry only. With frame 4 requested twice the list goes from 4, 4 to 4, and the frame
// stays pending until the second task is settled.
void InstanceImage::settle(int frame)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto const found = std::find(m_pending.begin(), m_pending.end(), frame);
    if (found != m_pending.end())
        m_pending.erase(found);
}

// Runs on the worker. The guard is declared before the locks below and so runs after they are
// released; `settle` can then take the mutex, and the new numbers are stored before the frame
// stops being pending.
void InstanceImage::process(std::shared_ptr<FrameContours> payload)
{
    int const frame = payload->frame;
    // Settled also when rasterising throws, so that the frame does not stay pending for ever.
    Utils::ScopeGuard settleFrame([&] {
        settle(frame);
        Log::trace(instanceImageCategory, "Frame {} completed", frame);
    });
    Log::trace(instanceImageCategory, "Processing {} frame.", frame);

    // Numbers on another grid are not taken over; painting then starts from an empty frame.
    PaintedFrame previous;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto const found = m_frames.find(frame);
        if (found != m_frames.end() && found->second.numbers->descriptor() == payload->labelDescriptor)
            previous = found->second;
    }
    // Painting the same contours on the same grid again gives the numbers the frame holds (activating the tool again).
    if (previous.source && repeats(*previous.source, *payload))
        return;
    PaintedFrame next = previous;
    if (!next.numbers)
        next.numbers = std::make_shared<InstanceFrame const>(payload->labelDescriptor);
    // When the contours' grid does not match the label map's, nothing is painted and the earlier
    // numbers and their source are stored again.
    if (payload->geometry && payload->geometry->dimensions == payload->labelDescriptor.dimensions())
    {
        std::vector<std::size_t> order(payload->contours.size());
        std::iota(order.begin(), order.end(), std::size_t(0));
        // Painted in ascending label order, so that higher labels end on top; the stable sort
        // leaves equal labels in list order. Labels 5, 2, 5 are painted as contours 1, 0, 2.
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return payload->contours[a].label < payload->contours[b].label; });
        // Sized in advance: each parallel iteration writes its own element, and the paintings
        // below point into this vector, so it must not grow.
        std::vector<Seg::ContourFootprint> footprints(order.size());
#pragma omp parallel for schedule(dynamic) if (order.size() > instanceParallelContours)
        for (long long k = 0; k < (long long)order.size(); ++k)
            footprints[std::size_t(k)] = payload->contours[order[std::size_t(k)]].footprint(*payload->geometry);
        std::vector<InstanceFrame::Painting> paintings;
        paintings.reserve(order.size());
        // The number comes from the place in the contour list, not from the painting order.
        for (std::size_t k = 0; k < order.size(); ++k)
            paintings.push_back({&footprints[k], std::uint32_t(order[k] + 1)});
        next.numbers = std::make_shared<InstanceFrame const>(next.numbers->updated(std::uint32_t(order.size()), paintings));
        next.source = payload;
    }
    // Locked only for the exchange, so that lookups on the GUI thread do not wait for the
    // painting.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frames[frame] = std::move(next);
}

}    // namespace Ombrelix::Contouring
