/*
 * Times one ITK run that floods a volume from its markers. Both input vectors are wrapped in place
 * as ITK images and chained through a gradient and a watershed filter, and a single request at the
 * end of the chain sets the computation going.
 */
#include "bench/WatershedBenchItk.h"

#include <itkGradientMagnitudeRecursiveGaussianImageFilter.h>
#include <itkImage.h>
#include <itkImportImageFilter.h>
#include <itkMorphologicalWatershedFromMarkersImageFilter.h>

#include <chrono>

namespace Ombrelix::Bench {

namespace {

// The image borrows the vector's memory (the `false` leaves ownership with the vector), so the
// vector must outlive every use of the returned image.
template <class Pixel>
typename itk::Image<Pixel, 3>::Pointer importVolume(std::vector<Pixel> const& voxels, std::array<int, 3> const& size)
{
    auto import = itk::ImportImageFilter<Pixel, 3>::New();
    typename itk::ImportImageFilter<Pixel, 3>::SizeType extent;
    for (unsigned axis = 0; axis < 3; ++axis)
        extent[axis] = itk::SizeValueType(size[axis]);
    import->SetRegion(typename itk::ImportImageFilter<Pixel, 3>::RegionType(extent));
    import->SetImportPointer(const_cast<Pixel*>(voxels.data()), voxels.size(), false);
    import->Update();
    return import->GetOutput();
}

}    // namespace

double itkWatershedSeconds(std::vector<float> const& image, std::vector<std::uint8_t> const& markers, std::array<int, 3> const& size)
{
    using Real = itk::Image<float, 3>;
    using Labels = itk::Image<std::uint8_t, 3>;
    auto const start = std::chrono::steady_clock::now();
    auto gradient = itk::GradientMagnitudeRecursiveGaussianImageFilter<Real, Real>::New();
    gradient->SetInput(importVolume(image, size));
    gradient->SetSigma(1.0);
    auto watershed = itk::MorphologicalWatershedFromMarkersImageFilter<Real, Labels>::New();
    watershed->SetInput(gradient->GetOutput());
    watershed->SetMarkerImage(importVolume(markers, size));
    watershed->SetFullyConnected(true);
    watershed->SetMarkWatershedLine(false);
    // Connecting the filters above computes neither result; this call runs the gradient first and
    // then the flood, so both fall inside the timed span.
    watershed->Update();
    std::uint8_t const* flooded = watershed->GetOutput()->GetBufferPointer();
    std::vector<std::uint8_t> const result(flooded, flooded + markers.size());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}    // namespace Ombrelix::Bench
