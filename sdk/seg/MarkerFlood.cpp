#include "sdk/seg/MarkerFlood.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace Ombrelix::Seg {

namespace {

/// The frame's label: anything but 0, so the flood never enters it.
constexpr std::uint8_t floodFrameLabel = std::numeric_limits<std::uint8_t>::max();
/// Voxels taken between two looks at the abort flag (well under a millisecond of flooding).
constexpr std::size_t floodAbortInterval = 4096;
constexpr int floodProgressSteps = 100;

/// An unsigned key that sorts as the float does (-0 and 0 alike).
std::uint32_t floodKeyOf(float value)
{
    value += 0.0f;
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
}

/// Monotone priority queue of voxels (a radix heap): the keys pushed are never below the last key popped, which a
/// flood guarantees by queueing a neighbour lower than the current level at that level. Voxels of one key come out
/// in the order they went in: those of one key always share a bucket, and redistributing a bucket keeps its order.
class FloodRadixQueue
{
public:
    /// Queues `voxel` at `key`, or at the current level when `key` is lower.
    void push(std::uint32_t key, std::uint32_t voxel)
    {
        if (key <= m_level)
            m_current.push_back(voxel);
        else
            m_buckets[bucketOf(key)].push_back({key, voxel});
    }

    /// The next voxel in (key, arrival) order; false when the queue is empty.
    bool pop(std::uint32_t& voxel)
    {
        if (m_head == m_current.size() && !advance())
            return false;
        voxel = m_current[m_head++];
        return true;
    }

private:
    struct Entry
    {
        std::uint32_t key;
        std::uint32_t voxel;
    };

    /// Bucket b > 0 holds the keys whose highest bit differing from the level is bit b - 1.
    int bucketOf(std::uint32_t key) const { return 32 - __builtin_clz(key ^ m_level); }

    /// Moves to the lowest key queued: its voxels become the current level, the rest of its bucket spreads lower.
    bool advance()
    {
        m_current.clear();
        m_head = 0;
        int bucket = 1;
        while (bucket <= 32 && m_buckets[bucket].empty())
            ++bucket;
        if (bucket > 32)
            return false;
        std::vector<Entry>& lowest = m_buckets[bucket];
        m_level = std::numeric_limits<std::uint32_t>::max();
        for (Entry const& entry : lowest)
            m_level = std::min(m_level, entry.key);
        for (Entry const& entry : lowest)
        {
            if (entry.key == m_level)
                m_current.push_back(entry.voxel);
            else
                m_buckets[bucketOf(entry.key)].push_back(entry);
        }
        lowest.clear();
        return true;
    }

    std::uint32_t m_level = 0;
    std::vector<std::uint32_t> m_current;
    std::size_t m_head = 0;
    std::array<std::vector<Entry>, 33> m_buckets;
};

}    // namespace

FloodRelief::FloodRelief(float const* values, std::array<int, 3> const& dimensions) : m_dimensions(dimensions)
{
    bool const volume = dimensions[2] > 1;
    m_framed = {std::size_t(dimensions[0]) + 2, std::size_t(dimensions[1]) + 2, volume ? std::size_t(dimensions[2]) + 2 : 1};
    std::size_t const framedVoxels = m_framed[0] * m_framed[1] * m_framed[2];
    if (framedVoxels > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("Too many voxels for a watershed");
    m_keys.assign(framedVoxels, 0);
    int const slices = dimensions[2], rows = dimensions[1], width = dimensions[0];
#pragma omp parallel for schedule(static)
    for (int z = 0; z < slices; ++z)
        for (int y = 0; y < rows; ++y)
        {
            float const* in = values + std::size_t(width) * (std::size_t(y) + std::size_t(rows) * std::size_t(z));
            std::uint32_t* out = m_keys.data() + framedIndex(0, y, z);
            for (int x = 0; x < width; ++x)
                out[x] = floodKeyOf(in[x]);
        }
    auto const rowStep = std::ptrdiff_t(m_framed[0]), sliceStep = std::ptrdiff_t(m_framed[0] * m_framed[1]);
    for (int dz = volume ? -1 : 0; dz <= (volume ? 1 : 0); ++dz)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (dx != 0 || dy != 0 || dz != 0)
                    m_neighbours.push_back(dx + rowStep * dy + sliceStep * dz);
}

std::size_t FloodRelief::voxelCount() const
{
    return std::size_t(m_dimensions[0]) * std::size_t(m_dimensions[1]) * std::size_t(m_dimensions[2]);
}

std::size_t FloodRelief::framedIndex(int x, int y, int z) const
{
    std::size_t const slice = m_framed[2] > 1 ? std::size_t(z) + 1 : 0;
    return std::size_t(x) + 1 + m_framed[0] * (std::size_t(y) + 1 + m_framed[1] * slice);
}

std::optional<std::vector<std::uint8_t>> floodFromMarkers(FloodRelief const& relief, std::vector<std::uint8_t> const& markers,
                                                          std::atomic<bool> const& abort,
                                                          std::function<void(std::size_t, std::size_t)> const& progress)
{
    auto const [width, rows, slices] = relief.dimensions();
    std::size_t const voxels = relief.voxelCount();
    std::array<std::size_t, 3> const& framed = relief.framed();
    std::vector<std::uint8_t> labels(framed[0] * framed[1] * framed[2], floodFrameLabel);
    for (int z = 0; z < slices; ++z)
        for (int y = 0; y < rows; ++y)
            std::memcpy(&labels[relief.framedIndex(0, y, z)], &markers[std::size_t(width) * (std::size_t(y) + std::size_t(rows) * std::size_t(z))],
                        std::size_t(width));
    std::vector<std::ptrdiff_t> const& neighbours = relief.neighbours();

    // Markers next to an undecided voxel start the flood, in raster order at their own level.
    FloodRadixQueue queue;
    for (int z = 0; z < slices; ++z)
    {
        if (abort.load(std::memory_order_relaxed))
            return std::nullopt;
        for (int y = 0; y < rows; ++y)
        {
            std::size_t const row = relief.framedIndex(0, y, z);
            for (std::size_t voxel = row; voxel < row + std::size_t(width); ++voxel)
            {
                if (labels[voxel] == 0)
                    continue;
                for (std::ptrdiff_t offset : neighbours)
                    if (labels[voxel + offset] == 0)
                    {
                        queue.push(relief.key(voxel), std::uint32_t(voxel));
                        break;
                    }
            }
        }
    }

    std::size_t const progressInterval = std::max<std::size_t>(floodAbortInterval, voxels / floodProgressSteps);
    std::size_t taken = 0;
    std::uint32_t voxel = 0;
    while (queue.pop(voxel))
    {
        std::uint8_t const label = labels[voxel];
        for (std::ptrdiff_t offset : neighbours)
        {
            std::size_t const neighbour = voxel + offset;
            if (labels[neighbour] != 0)
                continue;
            labels[neighbour] = label;
            queue.push(relief.key(neighbour), std::uint32_t(neighbour));
        }
        if (++taken % floodAbortInterval != 0)
            continue;
        if (abort.load(std::memory_order_relaxed))
            return std::nullopt;
        if (progress && taken % progressInterval < floodAbortInterval)
            progress(std::min(taken, voxels), voxels);
    }

    std::vector<std::uint8_t> flooded(voxels);
    for (int z = 0; z < slices; ++z)
        for (int y = 0; y < rows; ++y)
            std::memcpy(&flooded[std::size_t(width) * (std::size_t(y) + std::size_t(rows) * std::size_t(z))], &labels[relief.framedIndex(0, y, z)],
                        std::size_t(width));
    return flooded;
}

}    // namespace Ombrelix::Seg
