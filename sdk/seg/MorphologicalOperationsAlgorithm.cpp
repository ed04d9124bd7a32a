#include "sdk/seg/MorphologicalOperationsAlgorithm.h"

#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/MaskFilters.h"

#include <array>
#include <cstdint>
#include <vector>

namespace Ombrelix {

namespace {

using Seg::MaskFilters::Dimensions;
using Seg::MaskFilters::Indicator;

/// The label values present in the voxels, ascending, background left out.
std::vector<std::uint8_t> labelValuesPresent(std::uint8_t const* voxels, std::size_t count)
{
    std::array<bool, 256> present{};
    for (std::size_t i = 0; i < count; ++i)
        present[voxels[i]] = true;
    std::vector<std::uint8_t> labels;
    for (int value = 1; value < 256; ++value)
        if (present[std::size_t(value)])
            labels.push_back(std::uint8_t(value));
    return labels;
}

Indicator labelIndicator(std::vector<std::uint8_t> const& voxels, std::uint8_t label)
{
    Indicator mask(voxels.size());
    for (std::size_t i = 0; i < voxels.size(); ++i)
        mask[i] = voxels[i] == label ? 1 : 0;
    return mask;
}

void dilateEveryLabel(std::uint8_t* voxels, Dimensions const& grid, int radius)
{
    std::size_t const count = std::size_t(grid[0]) * std::size_t(grid[1]) * std::size_t(grid[2]);
    std::vector<std::uint8_t> const original(voxels, voxels + count);
    // Ascending order: where several labels reach one voxel, the highest is written last.
    for (std::uint8_t const label : labelValuesPresent(voxels, count))
    {
        Indicator const grown = Seg::MaskFilters::dilated(labelIndicator(original, label), grid, radius);
        for (std::size_t i = 0; i < count; ++i)
            if (grown[i] && original[i] == 0)
                voxels[i] = label;
    }
}

void erodeEveryLabel(std::uint8_t* voxels, Dimensions const& grid, int radius)
{
    std::size_t const count = std::size_t(grid[0]) * std::size_t(grid[1]) * std::size_t(grid[2]);
    std::vector<std::uint8_t> const original(voxels, voxels + count);
    for (std::uint8_t const label : labelValuesPresent(voxels, count))
    {
        Indicator const kept = Seg::MaskFilters::eroded(labelIndicator(original, label), grid, radius);
        for (std::size_t i = 0; i < count; ++i)
            if (original[i] == label && !kept[i])
                voxels[i] = 0;
    }
}

}    // namespace

MorphologicalOperationsAlgorithm::MorphologicalOperationsAlgorithm(SharedImageSet& labels) : m_labels(labels) {}

void MorphologicalOperationsAlgorithm::compute()
{
    std::vector<TypedImage<std::uint8_t>*> frames;
    for (int i = 0; i < m_labels.size(); ++i)
    {
        MemImage* const frame = m_labels.mem(i);
        auto* const voxels = frame ? frame->typed<std::uint8_t>() : nullptr;
        if (!voxels || voxels->channels() != 1)
        {
            setStatus(InvalidInput);
            return;
        }
        frames.push_back(voxels);
    }
    if (m_size >= 1)
        for (std::size_t i = 0; i < frames.size(); ++i)
        {
            TypedImage<std::uint8_t>& frame = *frames[i];
            Dimensions const grid{frame.width(), frame.height(), frame.slices()};
            std::uint8_t* const voxels = frame.pointer();
            if (m_mode == Dilation || m_mode == Closing)
                dilateEveryLabel(voxels, grid, m_size);
            if (m_mode != Dilation)
                erodeEveryLabel(voxels, grid, m_size);
            if (m_mode == Opening)
                dilateEveryLabel(voxels, grid, m_size);
            m_labels.get(int(i))->setDirtyMem();
        }
    setStatus(Success);
}

}    // namespace Ombrelix
