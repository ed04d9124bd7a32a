#include "sdk/seg/LabelMapInterpolationAlgorithm.h"

#include "sdk/core/Progress.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"

#include <itkImage.h>
#include <itkSignedMaurerDistanceMapImageFilter.h>

#include <array>
#include <cstdint>
#include <vector>

namespace Ombrelix {

namespace {

using SliceImage = itk::Image<std::uint8_t, 2>;
using DistanceImage = itk::Image<float, 2>;

/// The voxels of one slice across `axis` of a frame, addressed by the two other axes in ascending order.
class SliceGrid
{
public:
    SliceGrid(ImageDescriptor const& descriptor, int axis)
    {
        Eigen::Vector3i const size = descriptor.dimensions();
        std::array<std::int64_t, 3> const strides{1, size.x(), std::int64_t(size.x()) * size.y()};
        m_across = {axis == 0 ? 1 : 0, axis == 2 ? 1 : 2};
        for (int k = 0; k < 2; ++k)
        {
            m_extent[std::size_t(k)] = size[m_across[std::size_t(k)]];
            m_strides[std::size_t(k)] = strides[std::size_t(m_across[std::size_t(k)])];
            m_spacing[std::size_t(k)] = descriptor.spacing()[m_across[std::size_t(k)]];
        }
        m_sliceStride = strides[std::size_t(axis)];
        m_sliceCount = size[axis];
    }

    int sliceCount() const { return m_sliceCount; }
    std::int64_t voxelCount() const { return std::int64_t(m_extent[0]) * m_extent[1]; }
    /// Position in the frame of voxel `n` (in slice order) of slice `slice`.
    std::int64_t index(int slice, std::int64_t n) const
    {
        return slice * m_sliceStride + (n % m_extent[0]) * m_strides[0] + (n / m_extent[0]) * m_strides[1];
    }

    bool holdsLabel(std::uint8_t const* voxels, int slice) const
    {
        for (std::int64_t n = 0; n < voxelCount(); ++n)
            if (voxels[index(slice, n)] != 0)
                return true;
        return false;
    }

    std::vector<float> signedDistance(std::uint8_t const* voxels, int slice) const
    {
        auto image = SliceImage::New();
        SliceImage::SizeType size;
        size[0] = itk::SizeValueType(m_extent[0]);
        size[1] = itk::SizeValueType(m_extent[1]);
        image->SetRegions(size);
        SliceImage::SpacingType spacing;
        spacing[0] = m_spacing[0];
        spacing[1] = m_spacing[1];
        image->SetSpacing(spacing);
        image->Allocate();
        std::uint8_t* const pixels = image->GetBufferPointer();
        for (std::int64_t n = 0; n < voxelCount(); ++n)
            pixels[n] = voxels[index(slice, n)] != 0 ? 1 : 0;
        auto filter = itk::SignedMaurerDistanceMapImageFilter<SliceImage, DistanceImage>::New();
        filter->SetInput(image);
        filter->SetUseImageSpacing(true);
        filter->SetSquaredDistance(false);
        filter->SetInsideIsPositive(false);
        filter->SetBackgroundValue(0);
        filter->Update();
        float const* const distances = filter->GetOutput()->GetBufferPointer();
        return std::vector<float>(distances, distances + voxelCount());
    }

private:
    std::array<int, 2> m_across{};
    std::array<int, 2> m_extent{};
    std::array<std::int64_t, 2> m_strides{};
    std::array<double, 2> m_spacing{};
    std::int64_t m_sliceStride = 0;
    int m_sliceCount = 0;
};

/// The empty runs between labelled slices: (labelled slice before, labelled slice after).
std::vector<std::pair<int, int>> gapsAlong(SliceGrid const& grid, std::uint8_t const* voxels)
{
    std::vector<std::pair<int, int>> gaps;
    int previous = -1;
    for (int slice = 0; slice < grid.sliceCount(); ++slice)
        if (grid.holdsLabel(voxels, slice))
        {
            if (previous >= 0 && slice - previous > 1)
                gaps.emplace_back(previous, slice);
            previous = slice;
        }
    return gaps;
}

}    // namespace

LabelMapInterpolationAlgorithm::LabelMapInterpolationAlgorithm(SharedImageSet const& labels) : m_labels(labels) {}

LabelMapInterpolationAlgorithm::~LabelMapInterpolationAlgorithm() = default;

void LabelMapInterpolationAlgorithm::compute()
{
    m_output.reset();
    auto const* const input = m_labels.mem(-1) ? m_labels.mem(-1)->typed<std::uint8_t>() : nullptr;
    if (!input || input->channels() != 1)
    {
        setStatus(InvalidInput);
        return;
    }
    auto result = std::unique_ptr<TypedImage<std::uint8_t>>(static_cast<TypedImage<std::uint8_t>*>(input->clone().release()));
    std::uint8_t const* const voxels = input->pointer();
    std::uint8_t* const marked = result->pointer();
    for (std::size_t i = 0; i < result->elementCount(); ++i)
        marked[i] = marked[i] != 0 ? 1 : 0;

    std::vector<std::pair<SliceGrid, std::vector<std::pair<int, int>>>> axes;
    int slicesToFill = 0;
    for (int axis = 0; axis < 3; ++axis)
    {
        SliceGrid grid(input->descriptor(), axis);
        std::vector<std::pair<int, int>> gaps = gapsAlong(grid, voxels);
        for (auto const& [before, after] : gaps)
            slicesToFill += after - before - 1;
        if (!gaps.empty())
            axes.emplace_back(grid, std::move(gaps));
    }

    Progress::Task task(progress(), slicesToFill, "Interpolating slices");
    for (auto const& [grid, gaps] : axes)
    {
        std::pair<int, std::vector<float>> before{-1, {}};
        for (auto const& [first, last] : gaps)
        {
            if (before.first != first)
                before = {first, grid.signedDistance(voxels, first)};
            std::vector<float> after = grid.signedDistance(voxels, last);
            for (int slice = first + 1; slice < last; ++slice)
            {
                float const weight = float(slice - first) / float(last - first);
                std::int64_t const count = grid.voxelCount();
#pragma omp parallel for schedule(static)
                for (std::int64_t n = 0; n < count; ++n)
                    if ((1.0f - weight) * before.second[std::size_t(n)] + weight * after[std::size_t(n)] <= 0.0f)
                        marked[grid.index(slice, n)] = 1;
                task.incrementStep();
                if (task.wasCanceled())
                {
                    setStatus(Error);
                    return;
                }
            }
            before = {last, std::move(after)};
        }
    }

    m_output = std::make_unique<SharedImageSet>();
    m_output->setModality(Data::Modality::Label);
    m_output->add(std::move(result), m_labels.matrix(-1));
    setStatus(Success);
}

OwningDataList LabelMapInterpolationAlgorithm::takeOutput()
{
    OwningDataList output;
    output.add(std::move(m_output));
    return output;
}

}    // namespace Ombrelix
