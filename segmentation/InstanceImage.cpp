#include "segmentation/InstanceImage.h"

#include "model/DataSet.h"
#include "sdk/core/Log.h"
#include "sdk/core/ScopeGuard.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/ContoursStorageComponent.h"

#include <algorithm>
#include <cstdint>
#include <numeric>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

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

/// Has the kernel supply the pages of a range at once. Contours cover most pages of a frame, and on a busy virtual
/// machine a page fault per first write costs tens of microseconds (seconds for a few hundred frames), while the
/// kernel fills the range's huge pages in one call. Only a hint: without it the pages come on first write.
void populate(char* begin, std::size_t size)
{
#if defined(MADV_POPULATE_WRITE)
    auto const page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    std::uintptr_t const first = reinterpret_cast<std::uintptr_t>(begin) / page * page;
    std::uintptr_t const end = reinterpret_cast<std::uintptr_t>(begin) + size;
    madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
    (void)begin;
    (void)size;
#endif
}

/// Whether an update paints exactly what an earlier one painted: the same contours on the same grid.
bool repeats(FrameContours const& earlier, FrameContours const& update)
{
    auto const sameGeometry = [](Seg::FrameGeometry const& a, Seg::FrameGeometry const& b) {
        return a.dimensions == b.dimensions && a.spacing == b.spacing && a.isMetric == b.isMetric && a.matrix == b.matrix;
    };
    return earlier.frame == update.frame && earlier.labelDescriptor == update.labelDescriptor && earlier.geometry && update.geometry &&
           sameGeometry(*earlier.geometry, *update.geometry) && earlier.contours == update.contours;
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
    int const n = labels->size();
    {
        ImageDescriptor const descriptor = instanceDescriptor(labels->get()->descriptor());
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_images.empty() && (m_images.size() > std::size_t(n) + 20 || m_images.begin()->second->descriptor() != descriptor))
            m_images.clear();
        if (m_images.empty())
        {
            // Only reserved here: the kernel hands out the pages when the worker first writes them.
            m_slots.block.reset();
            try
            {
                m_slots.block = std::make_shared<RawBuffer>(RawBuffer::zeros(std::size_t(n) * descriptor.byteSize()));
            }
            catch (std::bad_alloc const&)
            {
                Log::warn(instanceImageCategory, "No block for {} frames: each gets memory of its own", n);
            }
            m_slots.descriptor = descriptor;
            m_slots.handedOut.assign(m_slots.block ? std::size_t(n) : 0, false);
        }
    }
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

std::shared_ptr<TypedImage<std::uint16_t>> InstanceImage::freshImage(int frame, ImageDescriptor const& descriptor)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_slots.block && descriptor == m_slots.descriptor && frame >= 0 && std::size_t(frame) < m_slots.handedOut.size() &&
            !m_slots.handedOut[std::size_t(frame)])
        {
            m_slots.handedOut[std::size_t(frame)] = true;
            std::size_t const offset = std::size_t(frame) * descriptor.byteSize();
            if (auto image = TypedImage<std::uint16_t>::share(descriptor, m_slots.block, offset))
            {
                populate(m_slots.block->data() + offset, descriptor.byteSize());
                return image;
            }
        }
    }
    return TypedImage<std::uint16_t>::zeros(descriptor);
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
        image = freshImage(frame, descriptor);
        m_painted.erase(frame);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_images[frame] = image;
    }
    if (!payload->geometry)
        return;
    auto painted = m_painted.find(frame);
    if (painted != m_painted.end() && painted->second.update->geometry->dimensions != payload->geometry->dimensions)
    {
        m_painted.erase(painted);
        painted = m_painted.end();
    }
    // Painting the same contours on the same grid again gives the image it holds (activating the tool again).
    if (painted != m_painted.end() && repeats(*painted->second.update, *payload))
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
    // Numbers lie only in the boxes painted before, so only those are cleared; boxes that keep numbers of contours
    // that are gone are remembered with the new ones.
    auto const present = std::uint16_t(std::min<std::size_t>(order.size(), 0xFFFF));
    PaintedFrame next{payload, {}};
    auto& boxes = next.boxes;
    if (painted != m_painted.end())
        for (auto const& [origin, extent] : painted->second.boxes)
        {
            bool keeps = false;
            for (int z = origin.z(); z < origin.z() + extent.z(); ++z)
                for (int y = origin.y(); y < origin.y() + extent.y(); ++y)
                {
                    std::uint16_t* row = values + (std::size_t(z) * std::size_t(size.y()) + std::size_t(y)) * std::size_t(size.x()) + std::size_t(origin.x());
                    for (int x = 0; x < extent.x(); ++x)
                        if (row[x] <= present)
                            row[x] = 0;
                        else
                            keeps = true;
                }
            if (keeps)
                boxes.emplace_back(origin, extent);
        }
    else if (!fresh)
    {
        bool keeps = false;
#pragma omp parallel for schedule(static) reduction(|| : keeps) if (count > instanceParallelPixels)
        for (long long v = 0; v < (long long)count; ++v)
            if (values[v] <= present)
                values[v] = 0;
            else
                keeps = true;
        if (keeps)
            boxes.emplace_back(Eigen::Vector3i::Zero(), size);
    }
    for (Seg::ContourFootprint const& footprint : footprints)
        if (footprint.size.minCoeff() > 0)
            boxes.emplace_back(footprint.origin, footprint.size);
    m_painted[frame] = std::move(next);
    for (std::size_t k = 0; k < order.size(); ++k)
        if (order[k] + 1 <= 0xFFFF)
        {
            auto const number = std::uint16_t(order[k] + 1);
            footprints[k].forEachCovered(size, [&](std::size_t v) { values[v] = number; });
        }
}

}    // namespace Ombrelix::Contouring
