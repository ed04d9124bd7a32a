/*
 * Presents two raw voxel buffers to ITK as images without copying them and runs the label
 * statistics filter over the pair.
 */
#include "bench/LabelStatisticsBenchItk.h"

#include <itkImportImageFilter.h>
#include <itkLabelStatisticsImageFilter.h>

namespace Ombrelix::Bench {

namespace {

// The final false passed to SetImportPointer leaves ownership with the caller, so the voxels must
// outlive the returned image.
template <class T>
typename itk::Image<T, 3>::Pointer wrap(T const* voxels, std::array<int, 3> const& size)
{
    using Import = itk::ImportImageFilter<T, 3>;
    auto import = Import::New();
    typename Import::SizeType extent;
    for (unsigned axis = 0; axis < 3; ++axis)
        extent[axis] = itk::SizeValueType(size[axis]);
    typename Import::IndexType start;
    start.Fill(0);
    import->SetRegion(typename Import::RegionType(start, extent));
    import->SetImportPointer(const_cast<T*>(voxels), extent[0] * extent[1] * extent[2], false);
    import->Update();
    // The returned smart pointer keeps the image object alive after the import filter is gone.
    return import->GetOutput();
}

}    // namespace

std::size_t itkLabelStatistics(std::int16_t const* voxels, std::uint8_t const* labels, std::array<int, 3> const& size)
{
    using Filter = itk::LabelStatisticsImageFilter<itk::Image<std::int16_t, 3>, itk::Image<std::uint8_t, 3>>;
    auto filter = Filter::New();
    filter->SetInput(wrap(voxels, size));
    filter->SetLabelInput(wrap(labels, size));
    // ITK computes lazily: the label count exists only after this update.
    filter->Update();
    return filter->GetNumberOfLabels();
}

}    // namespace Ombrelix::Bench
