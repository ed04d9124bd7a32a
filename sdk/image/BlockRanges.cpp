/*
 * Summarises a frame as the lowest and highest stored value of each block, kept in two arrays with
 * the same index. The constructor reads every block and `update` those touched by a change, both
 * through `read`, which also drops the remembered answer of `voxelsOtherThan`. The queries look at
 * the arrays and not at the voxels, so `update` must follow a change to the image before they are
 * asked again.
 */
#include "sdk/image/BlockRanges.h"

#include "sdk/image/MemImage.h"

#include <algorithm>
#include <type_traits>

namespace Ombrelix {

namespace {

/// Frames of fewer voxels are read on the calling thread: waking the OpenMP team costs more.
constexpr std::int64_t parallelBlockVoxels = std::int64_t(1) << 20;

}    // namespace

// Block counts round up: 20 voxels give (20 + 7) / 8 = 3 blocks, the last with 4 voxels, and an
// axis of 0 gives none. Members are initialised in the order they are declared, so the dimensions
// must stay ahead of the blocks, and the blocks ahead of the arrays.
BlockRanges::BlockRanges(MemImage const& image)
    : m_dimensions(image.dimensions().cwiseMax(0)), m_blocks((m_dimensions.array() + size - 1) / size),
      m_low(std::size_t(m_blocks.prod())), m_high(std::size_t(m_blocks.prod()))
{
    if (m_blocks.prod() > 0)
        read(image, allBlocks(), std::int64_t(image.elementCount()) >= parallelBlockVoxels);
}

Eigen::AlignedBox3i BlockRanges::allBlocks() const
{
    // A default box is empty, with its minimum above its maximum.
    if (m_blocks.prod() == 0)
        return {};
    return {Eigen::Vector3i::Zero(), m_blocks - Eigen::Vector3i::Ones()};
}

Eigen::AlignedBox3i BlockRanges::update(MemImage const& image, Eigen::AlignedBox3i const& voxels)
{
    if (m_blocks.prod() == 0)
        return {};
    // Clipping comes before the division and keeps the block indices within the arrays. Corners
    // are inclusive: voxels 6 to 17 touch blocks 0 to 2.
    Eigen::AlignedBox3i const clipped = voxels.intersection(Eigen::AlignedBox3i(Eigen::Vector3i::Zero(), m_dimensions - Eigen::Vector3i::Ones()));
    if (clipped.isEmpty())
        return {};
    Eigen::AlignedBox3i const blocks(clipped.min() / size, clipped.max() / size);
    read(image, blocks, false);
    return blocks;
}

Eigen::AlignedBox3i BlockRanges::voxelsOtherThan(double value) const
{
    // One answer is remembered, for the last value asked. The method writes it although it is
    // const, so calls on one object must not overlap between threads.
    if (m_otherThan && m_otherThan->first == value)
        return m_otherThan->second;
    Eigen::AlignedBox3i blocks;
    for (int z = 0; z < m_blocks.z(); ++z)
        for (int y = 0; y < m_blocks.y(); ++y)
            for (int x = 0; x < m_blocks.x(); ++x)
                if (m_low[at(x, y, z)] != value || m_high[at(x, y, z)] != value)
                    blocks.extend(Eigen::Vector3i(x, y, z));
    Eigen::AlignedBox3i voxels;
    // The result covers whole blocks, cut at the frame's edge: blocks 1 to 2 of an axis with 20
    // voxels give voxels 8 to 19, not 23. It may therefore include voxels that equal `value`.
    if (!blocks.isEmpty())
        voxels = {blocks.min() * size, ((blocks.max() + Eigen::Vector3i::Ones()) * size - Eigen::Vector3i::Ones()).cwiseMin(m_dimensions - Eigen::Vector3i::Ones())};
    m_otherThan.emplace(value, voxels);
    return voxels;
}

std::pair<double, double> BlockRanges::storedRange() const
{
    // An empty range has no smallest element to dereference.
    if (m_low.empty())
        return {0.0, 0.0};
    return {*std::min_element(m_low.begin(), m_low.end()), *std::max_element(m_high.begin(), m_high.end())};
}

std::vector<float> BlockRanges::samplingMaxima(ImageDescriptor const& descriptor, Eigen::AlignedBox3i const& blocks) const
{
    std::vector<float> maxima;
    if (blocks.isEmpty())
        return maxima;
    // `sizes()` is maximum minus minimum, one less than the number of blocks between inclusive
    // corners.
    maxima.reserve(std::size_t((blocks.sizes() + Eigen::Vector3i::Ones()).prod()));
    // A negative scale reverses the order of stored and original values.
    auto const own = [&](std::size_t block) {
        return float(std::max(descriptor.storageToOriginal(m_low[block]), descriptor.storageToOriginal(m_high[block])));
    };
    for (int z = blocks.min().z(); z <= blocks.max().z(); ++z)
        for (int y = blocks.min().y(); y <= blocks.max().y(); ++y)
            for (int x = blocks.min().x(); x <= blocks.max().x(); ++x)
            {
                float largest = own(at(x, y, z));
                // The three bits of `corner` choose the axes to step along: 5 is binary 101, one
                // further in x and z. Linear sampling near a block's far faces mixes in voxels of
                // these neighbours. At the last block the index is clamped, so the block stands in
                // for its missing neighbour.
                for (int corner = 1; corner < 8; ++corner)
                {
                    int const nx = std::min(x + (corner & 1), m_blocks.x() - 1);
                    int const ny = std::min(y + ((corner >> 1) & 1), m_blocks.y() - 1);
                    int const nz = std::min(z + ((corner >> 2) & 1), m_blocks.z() - 1);
                    largest = std::max(largest, own(at(nx, ny, nz)));
                }
                maxima.push_back(largest);
            }
    return maxima;
}

Eigen::AlignedBox3i BlockRanges::samplingMaximaDependingOn(Eigen::AlignedBox3i const& changed) const
{
    if (changed.isEmpty())
        return {};
    // Maxima look one block ahead, so a change in block 4 also affects block 3 but not block 5.
    // The lower end stops at 0.
    return {(changed.min() - Eigen::Vector3i::Ones()).cwiseMax(0), changed.max()};
}

void BlockRanges::read(MemImage const& image, Eigen::AlignedBox3i const& blocks, bool parallel)
{
    // Must go with each read, or `voxelsOtherThan` could answer from the old ranges.
    m_otherThan.reset();
    visitTyped(image, [&](auto const& typed) {
        using T = std::remove_const_t<std::remove_reference_t<decltype(*typed.pointer())>>;
        int const channels = typed.channels();
        std::size_t const rowElements = std::size_t(m_dimensions.x()) * std::size_t(channels);
        int const firstX = blocks.min().x(), lastX = blocks.max().x();
        // Block rows in y and z are folded into one index for OpenMP to share out. With 3 rows per
        // layer, row 7 is the second row (7 % 3 = 1) of the third layer (7 / 3 = 2).
        int const blockRows = (blocks.max().y() - blocks.min().y() + 1) * (blocks.max().z() - blocks.min().z() + 1);
#pragma omp parallel if (parallel)
        {
            // Declared inside the parallel region, so each thread has its own pair, with one entry
            // per block along x.
            std::vector<T> low(std::size_t(lastX - firstX + 1)), high(low.size());
#pragma omp for schedule(static)
            for (int row = 0; row < blockRows; ++row)
            {
                int const by = blocks.min().y() + row % (blocks.max().y() - blocks.min().y() + 1);
                int const bz = blocks.min().z() + row / (blocks.max().y() - blocks.min().y() + 1);
                // The thread's vectors still hold the previous block row, so the first line of
                // voxels starts from its own values instead.
                bool first = true;
                for (int z = bz * size; z < std::min((bz + 1) * size, m_dimensions.z()); ++z)
                    for (int y = by * size; y < std::min((by + 1) * size, m_dimensions.y()); ++y)
                    {
                        T const* const line = typed.pointer() + rowElements * (std::size_t(y) + std::size_t(m_dimensions.y()) * std::size_t(z));
                        // Goes along the whole line through all blocks before the next line,
                        // following the order in memory.
                        for (int bx = firstX; bx <= lastX; ++bx)
                        {
                            T const* const begin = line + std::size_t(bx) * size * std::size_t(channels);
                            // The last block may be cut short: with 20 voxels and one channel,
                            // block 2 covers elements 16 to 19 and must not run on into the next
                            // line.
                            T const* const end = line + std::min(std::size_t(bx + 1) * size * std::size_t(channels), rowElements);
                            T smallest = first ? *begin : low[std::size_t(bx - firstX)];
                            T largest = first ? *begin : high[std::size_t(bx - firstX)];
                            for (T const* value = begin; value != end; ++value)
                            {
                                smallest = std::min(smallest, *value);
                                largest = std::max(largest, *value);
                            }
                            low[std::size_t(bx - firstX)] = smallest;
                            high[std::size_t(bx - firstX)] = largest;
                        }
                        first = false;
                    }
                for (int bx = firstX; bx <= lastX; ++bx)
                {
                    // Each block row writes entries of its own, so the threads need no lock here.
                    m_low[at(bx, by, bz)] = double(low[std::size_t(bx - firstX)]);
                    m_high[at(bx, by, bz)] = double(high[std::size_t(bx - firstX)]);
                }
            }
        }
    });
}

}    // namespace Ombrelix
