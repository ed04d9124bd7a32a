#include "segmentation/InstanceImage.h"

#include "model/DataSet.h"
#include "sdk/core/Log.h"
#include "sdk/core/ScopeGuard.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/ContoursStorageComponent.h"

#include <algorithm>
#include <numeric>

namespace Ombrelix::Contouring {

namespace {

constexpr char const* instanceImageCategory = "Contouring.InstanceImage";
// Below these, one thread is faster than waking the others (most frames hold a few contours on a few megapixels).
constexpr std::size_t instanceParallelContours = 64;
constexpr std::size_t instanceParallelPixels = std::size_t(1) << 22;

SharedImageSet* instanceLabelMap(DataSet const* dataSet)
{
    DataSet::PixelwiseData* layer = dataSet ? dataSet->pixelwise() : nullptr;
    return layer ? layer->labelMap.get() : nullptr;
}

// The instance image of a label-map frame: its grid, 16-bit numbers.
ImageDescriptor instanceDescriptor(ImageDescriptor descriptor)
{
    descriptor.setPixelType(PixelType::UShort);
    return descriptor;
}

}    // namespace

InstanceImage::InstanceImage(DataSet* dataSet) : m_dataSet(dataSet), m_queue(this, queueCapacity)
{
    m_queue.start();
}

InstanceImage::~InstanceImage()
{
    m_queue.stop();
}

void InstanceImage::activate()
{
    initialise();
}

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

void InstanceImage::initialise()
{
    m_queue.clearQueueAndWaitUntilCompleted();
    SharedImageSet* labels = instanceLabelMap(m_dataSet);
    if (!labels || labels->empty())
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_images.empty() && (m_images.size() > std::size_t(labels->size()) + 20 ||
                                  m_images.begin()->second->descriptor() != instanceDescriptor(labels->get()->descriptor())))
            m_images.clear();
    }
    int const n = labels->size();
    int const c = std::clamp(m_dataSet->image ? m_dataSet->image->focus() : 0, 0, n - 1);
    std::vector<int> order{c};
    for (int d = 1; c - d >= 0 || c + d < n; ++d)
    {
        if (c - d >= 0)
            order.push_back(c - d);
        if (c + d < n)
            order.push_back(c + d);
    }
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
    std::vector<std::shared_ptr<FrameContours>> tasks;
    for (int frame : frames)
    {
        if (frame < 0 || frame >= labels->size())
            continue;
        auto task = std::make_shared<FrameContours>();
        task->frame = frame;
        if (store)
            for (Seg::Contour const* contour : store->contours(frame))
                task->contours.push_back(*contour);
        task->geometry = Seg::contourFrameGeometry(m_dataSet->image ? *m_dataSet->image : *labels, frame);
        task->labelDescriptor = labels->get(frame)->descriptor();
        tasks.push_back(std::move(task));
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto const& task : tasks)
            m_pending.push_back(task->frame);
    }
    for (auto& task : tasks)
    {
        int const frame = task->frame;
        if (!m_queue.enqueue(std::move(task)))
            settle(frame);
    }
}

int InstanceImage::getContourAt(int frame, int x, int y, int z) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_ready)
        return NotReady;
    if (std::find(m_pending.begin(), m_pending.end(), frame) != m_pending.end())
        return Pending;
    auto const found = m_images.find(frame);
    if (found == m_images.end())
        return NoContour;
    TypedImage<std::uint16_t> const& image = *found->second;
    if (x < 0 || y < 0 || z < 0 || x >= image.width() || y >= image.height() || z >= image.slices() || image.channels() < 1)
        return Outside;
    return int(image.getValue(x, y, z)) - 1;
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

void InstanceImage::settle(int frame)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto const found = std::find(m_pending.begin(), m_pending.end(), frame);
    if (found != m_pending.end())
        m_pending.erase(found);
}

void InstanceImage::process(std::shared_ptr<FrameContours> payload)
{
    int const frame = payload->frame;
    // Settled also when rasterising throws, so that the frame does not stay pending for ever.
    Utils::ScopeGuard settleFrame([&] {
        settle(frame);
        Log::trace(instanceImageCategory, "Frame {} completed", frame);
    });
    Log::trace(instanceImageCategory, "Processing {} frame.", frame);

    ImageDescriptor const descriptor = instanceDescriptor(payload->labelDescriptor);
    std::shared_ptr<TypedImage<std::uint16_t>> image;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto const found = m_images.find(frame);
        if (found != m_images.end() && found->second->descriptor() == descriptor)
            image = found->second;
    }
    bool const fresh = !image;
    if (fresh)
    {
        // Made outside the lock: first touching fresh memory costs a page fault per page, milliseconds a frame on
        // a busy machine, and the GUI thread asks for contours under the cursor meanwhile.
        image = TypedImage<std::uint16_t>::zeros(descriptor);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_images[frame] = image;
    }
    if (!payload->geometry)
        return;
    std::vector<std::size_t> order(payload->contours.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return payload->contours[a].label < payload->contours[b].label; });
    std::size_t const count = image->elementCount();
    std::uint16_t* const values = image->pointer();
    Eigen::Vector3i const size = payload->geometry->dimensions;
    if (std::size_t(size.prod()) != count)
        return;
    std::vector<Seg::ContourFootprint> footprints(order.size());
#pragma omp parallel for schedule(dynamic) if (order.size() > instanceParallelContours)
    for (long long k = 0; k < (long long)order.size(); ++k)
        footprints[std::size_t(k)] = payload->contours[order[std::size_t(k)]].footprint(*payload->geometry);
    // Each contour in turn takes its pixels and gives up those it left before; the same as a pass per contour over
    // the whole frame: first the numbers of the present contours go, then each contour paints its box in order.
    auto const present = std::uint16_t(std::min<std::size_t>(order.size(), 0xFFFF));
#pragma omp parallel for schedule(static) if (!fresh && count > instanceParallelPixels)
    for (long long v = 0; v < (long long)(fresh ? 0 : count); ++v)
        if (values[v] <= present)
            values[v] = 0;
    for (std::size_t k = 0; k < order.size(); ++k)
        if (order[k] + 1 <= 0xFFFF)
        {
            auto const number = std::uint16_t(order[k] + 1);
            footprints[k].forEachCovered(size, [&](std::size_t v) { values[v] = number; });
        }
}

}    // namespace Ombrelix::Contouring
