#include "sdk/seg/MarkerFlood.h"

#include <algorithm>
#include <cmath>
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

/// Queue of voxels by level for a flood: a bucket per level, each first in, first out. Levels pushed below the level
/// being taken join it, as a flood takes a voxel lower than its current level at that level.
class FloodBucketQueue
{
public:
    FloodBucketQueue() : m_buckets(FloodRelief::levels) {}

    void push(std::uint16_t level, std::uint32_t voxel) { m_buckets[std::max<std::size_t>(level, m_level)].push_back(voxel); }

    /// The next voxel in (level, arrival) order; false when the queue is empty.
    bool pop(std::uint32_t& voxel)
    {
        while (m_level < m_buckets.size() && m_head == m_buckets[m_level].size())
        {
            // The level is done: its memory goes before the next level's grows.
            std::vector<std::uint32_t>().swap(m_buckets[m_level]);
            m_head = 0;
            ++m_level;
        }
        if (m_level == m_buckets.size())
            return false;
        voxel = m_buckets[m_level][m_head++];
        return true;
    }

private:
    std::vector<std::vector<std::uint32_t>> m_buckets;
    std::size_t m_level = 0;
    std::size_t m_head = 0;
};

}    // namespace

FloodRelief::FloodRelief(float const* values, std::array<int, 3> const& dimensions) : m_dimensions(dimensions)
{
    bool const volume = dimensions[2] > 1;
    m_framed = {std::size_t(dimensions[0]) + 2, std::size_t(dimensions[1]) + 2, volume ? std::size_t(dimensions[2]) + 2 : 1};
    std::size_t const framedVoxels = m_framed[0] * m_framed[1] * m_framed[2];
    if (framedVoxels > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("Too many voxels for a watershed");
    auto const count = std::ptrdiff_t(voxelCount());
    float lowest = std::numeric_limits<float>::max(), highest = std::numeric_limits<float>::lowest();
#pragma omp parallel for schedule(static) reduction(min : lowest) reduction(max : highest)
    for (std::ptrdiff_t i = 0; i < count; ++i)
    {
        lowest = std::min(lowest, values[i]);
        highest = std::max(highest, values[i]);
    }
    // Monotone in the value: a difference, a product with a positive scale and a sum round monotonically; the nearest
    // level is taken, so that the highest value reaches the last one.
    float const scale = highest > lowest ? float(levels - 1) / (highest - lowest) : 0.f;
    m_levels.assign(framedVoxels, 0);
    int const slices = dimensions[2], rows = dimensions[1], width = dimensions[0];
#pragma omp parallel for schedule(static)
    for (int z = 0; z < slices; ++z)
        for (int y = 0; y < rows; ++y)
        {
            float const* in = values + std::size_t(width) * (std::size_t(y) + std::size_t(rows) * std::size_t(z));
            std::uint16_t* out = m_levels.data() + framedIndex(0, y, z);
            for (int x = 0; x < width; ++x)
            {
                float const step = std::clamp((in[x] - lowest) * scale + 0.5f, 0.f, float(levels - 1));
                out[x] = std::uint16_t(std::isnan(step) ? float(levels - 1) : step);
            }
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
    FloodBucketQueue queue;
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
                        queue.push(relief.level(voxel), std::uint32_t(voxel));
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
            queue.push(relief.level(neighbour), std::uint32_t(neighbour));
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
