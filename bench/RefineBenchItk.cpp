/*
 * Times a single ITK filter on a 0/1 volume that comes in as a plain vector. The operation's name
 * picks a branch, which copies the mask into an ITK image, sets up the filter, runs it and turns
 * the output into a vector of 0 and 1 again. Both copies run inside the clock, so the figure
 * covers the whole way from vector to vector. The volumes hold bytes except for the Gaussian,
 * which needs fractions and is cut at one half afterwards.
 */
#include "bench/RefineBenchItk.h"

#include <itkBinaryDilateImageFilter.h>
#include <itkBinaryErodeImageFilter.h>
#include <itkBinaryFillholeImageFilter.h>
#include <itkConnectedComponentImageFilter.h>
#include <itkDiscreteGaussianImageFilter.h>
#include <itkFlatStructuringElement.h>
#include <itkImage.h>
#include <itkImageRegionIteratorWithIndex.h>
#include <itkMedianImageFilter.h>
#include <itkRelabelComponentImageFilter.h>

#include <chrono>

namespace Ombrelix::Bench {

namespace {

using Mask = itk::Image<std::uint8_t, 3>;
using Real = itk::Image<float, 3>;

// Copies the mask into a new ITK image, converting each value to the pixel type. The mask must not
// hold more values than the product of the three sizes, as the loop runs over the mask and not
// over the image.
template <class ImageT>
typename ImageT::Pointer volumeOf(std::vector<std::uint8_t> const& mask, std::array<int, 3> const& size)
{
    auto image = ImageT::New();
    typename ImageT::SizeType extent;
    for (unsigned axis = 0; axis < 3; ++axis)
        extent[axis] = itk::SizeValueType(size[axis]);
    image->SetRegions(extent);
    image->Allocate();
    auto* voxels = image->GetBufferPointer();
    for (std::size_t i = 0; i < mask.size(); ++i)
        voxels[i] = typename ImageT::PixelType(mask[i]);
    return image;
}

// A ball as a cube of flags with the odd side 2 * radius + 1, so that it has a middle voxel.
// Radius 2 gives 5 x 5 x 5 flags, 33 of them set: offset (2, 0, 0) has d = 4 and belongs to it,
// (2, 1, 0) has d = 5 and does not.
itk::FlatStructuringElement<3> benchBall(int radius)
{
    using Shape = itk::Image<bool, 3>;
    auto shape = Shape::New();
    Shape::SizeType extent;
    extent.Fill(itk::SizeValueType(2 * radius + 1));
    shape->SetRegions(extent);
    shape->Allocate();
    itk::ImageRegionIteratorWithIndex<Shape> it(shape, shape->GetLargestPossibleRegion());
    for (; !it.IsAtEnd(); ++it)
    {
        long d = 0;
        for (unsigned axis = 0; axis < 3; ++axis)
            d += (it.GetIndex()[axis] - radius) * (it.GetIndex()[axis] - radius);
        it.Set(d <= long(radius) * radius);
    }
    return itk::FlatStructuringElement<3>::FromImage(shape);
}

template <class ImageT>
std::vector<std::uint8_t> readBack(ImageT* image, std::size_t count)
{
    std::vector<std::uint8_t> out(count);
    auto const* voxels = image->GetBufferPointer();
    for (std::size_t i = 0; i < count; ++i)
        out[i] = voxels[i] != 0;
    return out;
}

}    // namespace

double itkRefinementSeconds(std::string const& operation, std::vector<std::uint8_t> const& mask, std::array<int, 3> const& size, int radius)
{
    auto const start = std::chrono::steady_clock::now();
    std::size_t const count = mask.size();
    if (operation == "largest")
    {
        using Components = itk::Image<std::uint32_t, 3>;
        // The scattered specks can make thousands of components, more than a byte could number,
        // hence the 32-bit labels.
        auto label = itk::ConnectedComponentImageFilter<Mask, Components>::New();
        // The filter's reference keeps the volume alive after the temporary pointer is gone.
        label->SetInput(volumeOf<Mask>(mask, size));
        auto relabel = itk::RelabelComponentImageFilter<Components, Components>::New();
        relabel->SetInput(label->GetOutput());
        // Updating the last filter makes it pull the connected components through first.
        relabel->Update();
        readBack(relabel->GetOutput(), count);
    }
    else if (operation == "fill")
    {
        auto filter = itk::BinaryFillholeImageFilter<Mask>::New();
        filter->SetInput(volumeOf<Mask>(mask, size));
        // The mask marks its voxels with 1, while ITK's default foreground is the pixel type's
        // maximum, 255 here.
        filter->SetForegroundValue(1);
        filter->Update();
        readBack(filter->GetOutput(), count);
    }
    else if (operation == "dilate" || operation == "erode")
    {
        using Kernel = itk::FlatStructuringElement<3>;
        // Holds a reference to the result, which outlives the filter that goes away at the end of
        // its branch.
        Mask::Pointer output;
        if (operation == "dilate")
        {
            auto filter = itk::BinaryDilateImageFilter<Mask, Mask, Kernel>::New();
            filter->SetInput(volumeOf<Mask>(mask, size));
            filter->SetKernel(benchBall(radius));
            filter->SetForegroundValue(1);
            filter->Update();
            output = filter->GetOutput();
        }
        else
        {
            auto filter = itk::BinaryErodeImageFilter<Mask, Mask, Kernel>::New();
            filter->SetInput(volumeOf<Mask>(mask, size));
            filter->SetKernel(benchBall(radius));
            filter->SetForegroundValue(1);
            filter->Update();
            output = filter->GetOutput();
        }
        readBack(output.GetPointer(), count);
    }
    else if (operation == "median")
    {
        auto filter = itk::MedianImageFilter<Mask, Mask>::New();
        filter->SetInput(volumeOf<Mask>(mask, size));
        Mask::SizeType extent;
        // A half width: radius 2 takes the median over a cube of 5 x 5 x 5 = 125 voxels, not over
        // a ball.
        extent.Fill(itk::SizeValueType(radius));
        filter->SetRadius(extent);
        filter->Update();
        readBack(filter->GetOutput(), count);
    }
    else if (operation == "gaussian")
    {
        auto filter = itk::DiscreteGaussianImageFilter<Real, Real>::New();
        filter->SetInput(volumeOf<Real>(mask, size));
        // ITK takes the variance, so a sigma of 2 is passed as 4.
        filter->SetVariance(double(radius) * radius);
        filter->SetUseImageSpacing(false);
        // An upper bound on the kernel's width, growing with sigma so that the tails are not cut
        // short: 32 for sigma 2, where 10 * 2 + 1 is only 21, and 41 for sigma 4.
        filter->SetMaximumKernelWidth(std::max(32u, unsigned(10 * radius + 1)));
        filter->Update();
        std::vector<std::uint8_t> out(count);
        float const* voxels = filter->GetOutput()->GetBufferPointer();
        for (std::size_t i = 0; i < count; ++i)
            out[i] = voxels[i] > 0.5f;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}    // namespace Ombrelix::Bench
