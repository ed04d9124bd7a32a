/*
 * Turns a label map into a binary copy and fills the empty slices between labelled ones, axis by
 * axis. compute() first notes which slices hold labels, derives the gaps from that, and then lets
 * fillGaps blend the distance maps of the two slices bounding each gap. Distances are read from
 * the untouched input while marks go into the copy, so the axes do not influence each other and
 * their order does not matter. The output member is set as the last step, so a cancelled or failed
 * run leaves it null.
 */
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

/// The voxels of one slice across `axis` of a frame, addressed by the two other axes in ascending order (u, v).
class SliceGrid
{
public:
    // Works out the strides for walking a slice in place. For a 4x3x2 frame the strides are 1, 4
    // and 12; across axis 1, u is x (stride 1), v is z (stride 12) and the slice stride is 4, so
    // u=2, v=1 of slice 1 is frame index 4+12+2=18 and slice voxel n=1*4+2=6.
    SliceGrid(ImageDescriptor const& descriptor, int axis)
    {
        Eigen::Vector3i const size = descriptor.dimensions();
        std::array<std::int64_t, 3> const strides{1, size.x(), std::int64_t(size.x()) * size.y()};
        std::array<int, 2> const across{axis == 0 ? 1 : 0, axis == 2 ? 1 : 2};
        for (std::size_t k = 0; k < 2; ++k)
        {
            m_extent[k] = size[across[k]];
            m_strides[k] = strides[std::size_t(across[k])];
            m_spacing[k] = descriptor.spacing()[across[k]];
        }
        m_sliceStride = strides[std::size_t(axis)];
    }

    // Widened before multiplying, so the product is formed in 64 bits.
    std::int64_t voxelCount() const { return std::int64_t(m_extent[0]) * m_extent[1]; }

    /// Calls `visit(n, index)` for voxel n (u fastest) of the slice at frame position `index`.
    template <class Visit>
    void forEachVoxel(int slice, Visit const& visit) const
    {
        int const rows = m_extent[1], columns = m_extent[0];
        for (int v = 0; v < rows; ++v)
        {
            std::int64_t index = slice * m_sliceStride + v * m_strides[1];
            for (int u = 0; u < columns; ++u, index += m_strides[0])
                visit(std::int64_t(v) * columns + u, index);
        }
    }

    // Distances of one slice's voxels to the border of its labelled area, in the order of n that
    // forEachVoxel gives, so maps of different slices can be blended element by element.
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
        // Every non-zero label counts as the same object.
        forEachVoxel(slice, [&](std::int64_t n, std::int64_t index) { pixels[n] = voxels[index] != 0 ? 1 : 0; });
        auto filter = itk::SignedMaurerDistanceMapImageFilter<SliceImage, DistanceImage>::New();
        filter->SetInput(image);
        // Voxels may be wider than high, so distances are measured in physical units, not in voxel
        // steps.
        filter->SetUseImageSpacing(true);
        // Blending needs plain distances: -2 and 3 at weight 0.4 give 0, which is inside, whereas
        // the signed squares -4 and 9 would give 1.2, outside.
        filter->SetSquaredDistance(false);
        filter->SetInsideIsPositive(false);
        filter->SetBackgroundValue(0);
        filter->Update();
        float const* const distances = filter->GetOutput()->GetBufferPointer();
        // Copied out because the buffer belongs to the filter's output, which is released with the
        // filter on return.
        return std::vector<float>(distances, distances + voxelCount());
    }

private:
    std::array<int, 2> m_extent{};
    std::array<std::int64_t, 2> m_strides{};
    std::array<double, 2> m_spacing{};
    std::int64_t m_sliceStride = 0;
};

/// For each axis, which slices across it hold a non-zero voxel; one pass over the frame.
std::array<std::vector<bool>, 3> labelledSlices(TypedImage<std::uint8_t> const& frame)
{
    Eigen::Vector3i const size = frame.dimensions();
    std::array<std::vector<bool>, 3> labelled{std::vector<bool>(std::size_t(size.x())), std::vector<bool>(std::size_t(size.y())),
                                               std::vector<bool>(std::size_t(size.z()))};
    std::uint8_t const* const voxels = frame.pointer();
#pragma omp parallel
    {
        // Each thread collects into its own flags. They are char rather than bool because
        // vector<bool> packs several flags into one word, which threads must not write
        // concurrently.
        std::vector<char> xs(std::size_t(size.x()), 0), ys(std::size_t(size.y()), 0), zs(std::size_t(size.z()), 0);
#pragma omp for schedule(static)
        for (int z = 0; z < size.z(); ++z)
            for (int y = 0; y < size.y(); ++y)
            {
                std::uint8_t const* const row = voxels + std::size_t(size.x()) * (std::size_t(y) + std::size_t(size.y()) * std::size_t(z));
                for (int x = 0; x < size.x(); ++x)
                    if (row[x] != 0)
                        xs[std::size_t(x)] = ys[std::size_t(y)] = zs[std::size_t(z)] = 1;
            }
#pragma omp critical
        // The shared vector<bool> is merged one thread at a time for the same reason.
        for (int axis = 0; axis < 3; ++axis)
        {
            std::vector<char> const& local = axis == 0 ? xs : (axis == 1 ? ys : zs);
            for (std::size_t k = 0; k < local.size(); ++k)
                if (local[k])
                    labelled[std::size_t(axis)][k] = true;
        }
    }
    return labelled;
}

/// The empty runs between labelled slices: (labelled slice before, labelled slice after).
std::vector<std::pair<int, int>> gapsBetween(std::vector<bool> const& labelled)
{
    std::vector<std::pair<int, int>> gaps;
    // With -1, an empty run before the first labelled slice opens no gap, and a run after the last
    // one is never closed. Labelled slices 2, 3 and 7 give the single gap (3, 7), with slices 4 to
    // 6 to fill.
    int previous = -1;
    for (int slice = 0; slice < int(labelled.size()); ++slice)
        if (labelled[std::size_t(slice)])
        {
            if (previous >= 0 && slice - previous > 1)
                gaps.emplace_back(previous, slice);
            previous = slice;
        }
    return gaps;
}

/// Marks the voxels of every gap of every axis where the blended distances say inside; false when cancelled.
bool fillGaps(std::vector<std::pair<SliceGrid, std::vector<std::pair<int, int>>>> const& axes, std::uint8_t const* voxels, std::uint8_t* marked,
              Progress::Task& task)
{
    for (auto const& [grid, gaps] : axes)
    {
        // Keeps the distance map of the last bounding slice: after gap (3, 7), gap (7, 9) reuses
        // the map of slice 7. The index -1 matches no slice, so the first gap computes its own.
        std::pair<int, std::vector<float>> before{-1, {}};
        for (auto const& [first, last] : gaps)
        {
            if (before.first != first)
                before = {first, grid.signedDistance(voxels, first)};
            std::vector<float> after = grid.signedDistance(voxels, last);
            std::vector<float> const& start = before.second;
            // One parallel loop per gap: the slices of a gap are written by separate threads.
#pragma omp parallel for schedule(dynamic)
            for (int slice = first + 1; slice < last; ++slice)
            {
                // In gap (3, 7), slice 4 has weight 0.25 and slice 5 has 0.5. A voxel at -2 in
                // slice 3 and 4 in slice 7 blends to -0.5 on slice 4, which is marked, and to 1 on
                // slice 5, which is not.
                float const weight = float(slice - first) / float(last - first);
                grid.forEachVoxel(slice, [&](std::int64_t n, std::int64_t index) {
                    if ((1.0f - weight) * start[std::size_t(n)] + weight * after[std::size_t(n)] <= 0.0f)
                        marked[index] = 1;
                });
            }
            // Progress and cancelling are handled between gaps, outside the parallel loop. On
            // cancel the marks are incomplete, and the caller drops them.
            task.incrementStep(last - first - 1);
            if (task.wasCanceled())
                return false;
            // Must come after the loop, since `start` refers to the map being replaced here.
            before = {last, std::move(after)};
        }
    }
    return true;
}

}    // namespace

// The label map is held by reference and has to outlive the call to compute().
LabelMapInterpolationAlgorithm::LabelMapInterpolationAlgorithm(SharedImageSet const& labels) : m_labels(labels) {}

// Defined here, where SharedImageSet is complete, as the unique_ptr member needs for deleting it.
LabelMapInterpolationAlgorithm::~LabelMapInterpolationAlgorithm() = default;

void LabelMapInterpolationAlgorithm::compute()
{
    // Drops the result of an earlier run, so that it cannot be taken after this run fails.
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
    std::int64_t const count = std::int64_t(result->elementCount());
#pragma omp parallel for schedule(static)
    // Labels 1 and 3 both become 1; the copy then holds the same value for input and interpolated
    // voxels.
    for (std::int64_t i = 0; i < count; ++i)
        marked[i] = marked[i] != 0 ? 1 : 0;

    std::array<std::vector<bool>, 3> const labelled = labelledSlices(*input);
    std::vector<std::pair<SliceGrid, std::vector<std::pair<int, int>>>> axes;
    // Summed over the axes with the same after-before-1 that fillGaps reports per gap, so a full
    // run ends exactly at the total.
    int slicesToFill = 0;
    for (int axis = 0; axis < 3; ++axis)
    {
        std::vector<std::pair<int, int>> gaps = gapsBetween(labelled[std::size_t(axis)]);
        for (auto const& [before, after] : gaps)
            slicesToFill += after - before - 1;
        // Axes without gaps are left out. If none has a gap, the run still succeeds and returns
        // the binarised input.
        if (!gaps.empty())
            axes.emplace_back(SliceGrid(input->descriptor(), axis), std::move(gaps));
    }

    Progress::Task task(progress(), slicesToFill, "Interpolating slices");
    try
    {
        if (!fillGaps(axes, voxels, marked, task))
        {
            setStatus(Error);
            return;
        }
    }
    catch (itk::ExceptionObject const&)
    {
        // ITK reports filter failures by throwing; they become a status here instead of leaving
        // compute().
        setStatus(Error);
        return;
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
