#include "sdk/seg/MaskFilters.h"

#include <itkBinaryDilateImageFilter.h>
#include <itkBinaryErodeImageFilter.h>
#include <itkConnectedComponentImageFilter.h>
#include <itkDiscreteGaussianImageFilter.h>
#include <itkFlatStructuringElement.h>
#include <itkImage.h>
#include <itkImageRegionIteratorWithIndex.h>
#include <itkMedianImageFilter.h>
#include <itkRelabelComponentImageFilter.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

namespace Ombrelix::Seg::MaskFilters {

namespace {

template <unsigned D>
using MaskImage = itk::Image<std::uint8_t, D>;

template <unsigned D>
using Dimension = std::integral_constant<unsigned, D>;

/// Calls `function` with the dimension a grid is filtered in: 2 for a single slice, else 3.
template <class Function>
Indicator inDimension(Dimensions const& dimensions, Function&& function)
{
    if (dimensions[2] <= 1)
        return function(Dimension<2>{});
    return function(Dimension<3>{});
}

template <class ImageT>
typename ImageT::Pointer allocate(Dimensions const& dimensions)
{
    auto image = ImageT::New();
    typename ImageT::SizeType size;
    for (unsigned axis = 0; axis < ImageT::ImageDimension; ++axis)
        size[axis] = itk::SizeValueType(dimensions[axis]);
    image->SetRegions(size);
    image->Allocate();
    return image;
}

template <class Pixel, unsigned D>
typename itk::Image<Pixel, D>::Pointer toItk(Indicator const& mask, Dimensions const& dimensions)
{
    auto image = allocate<itk::Image<Pixel, D>>(dimensions);
    Pixel* voxels = image->GetBufferPointer();
    std::int64_t const count = std::int64_t(mask.size());
#pragma omp parallel for
    for (std::int64_t i = 0; i < count; ++i)
        voxels[i] = mask[std::size_t(i)] ? Pixel(1) : Pixel(0);
    return image;
}

template <class ImageT, class Keep>
Indicator fromItk(ImageT* image, std::size_t count, Keep const& keep)
{
    Indicator mask(count);
    auto const* voxels = image->GetBufferPointer();
#pragma omp parallel for
    for (std::int64_t i = 0; i < std::int64_t(count); ++i)
        mask[std::size_t(i)] = keep(voxels[i]) ? 1 : 0;
    return mask;
}

bool nonZero(std::uint8_t value)
{
    return value != 0;
}

template <unsigned D>
itk::FlatStructuringElement<D> ball(int radius)
{
    using Shape = itk::Image<bool, D>;
    auto shape = allocate<Shape>({2 * radius + 1, 2 * radius + 1, 2 * radius + 1});
    itk::ImageRegionIteratorWithIndex<Shape> it(shape, shape->GetLargestPossibleRegion());
    for (; !it.IsAtEnd(); ++it)
    {
        long distance = 0;
        for (unsigned axis = 0; axis < D; ++axis)
            distance += (it.GetIndex()[axis] - radius) * (it.GetIndex()[axis] - radius);
        it.Set(distance <= long(radius) * radius);
    }
    return itk::FlatStructuringElement<D>::FromImage(shape);
}

template <unsigned D, class Filter>
Indicator morphology(Indicator const& mask, Dimensions const& dimensions, int radius, bool boundaryToForeground)
{
    auto filter = Filter::New();
    filter->SetInput(toItk<std::uint8_t, D>(mask, dimensions));
    filter->SetKernel(ball<D>(radius));
    filter->SetForegroundValue(1);
    filter->SetBackgroundValue(0);
    filter->SetBoundaryToForeground(boundaryToForeground);
    filter->Update();
    return fromItk(filter->GetOutput(), mask.size(), nonZero);
}

}    // namespace

Indicator dilated(Indicator const& mask, Dimensions const& dimensions, int radius)
{
    return inDimension(dimensions, [&](auto dimension) {
        constexpr unsigned D = decltype(dimension)::value;
        return morphology<D, itk::BinaryDilateImageFilter<MaskImage<D>, MaskImage<D>, itk::FlatStructuringElement<D>>>(mask, dimensions,
                                                                                                                      radius, false);
    });
}

Indicator eroded(Indicator const& mask, Dimensions const& dimensions, int radius)
{
    return inDimension(dimensions, [&](auto dimension) {
        constexpr unsigned D = decltype(dimension)::value;
        return morphology<D, itk::BinaryErodeImageFilter<MaskImage<D>, MaskImage<D>, itk::FlatStructuringElement<D>>>(mask, dimensions,
                                                                                                                     radius, true);
    });
}

Indicator largestComponents(Indicator const& mask, Dimensions const& dimensions, std::optional<int> count, unsigned minimumSize)
{
    std::uint32_t const kept = count ? std::uint32_t(std::max(*count, 0)) : std::numeric_limits<std::uint32_t>::max();
    return inDimension(dimensions, [&](auto dimension) {
        constexpr unsigned D = decltype(dimension)::value;
        using Components = itk::Image<std::uint32_t, D>;
        auto label = itk::ConnectedComponentImageFilter<MaskImage<D>, Components>::New();
        label->SetInput(toItk<std::uint8_t, D>(mask, dimensions));
        label->SetFullyConnected(false);
        auto relabel = itk::RelabelComponentImageFilter<Components, Components>::New();
        relabel->SetInput(label->GetOutput());
        relabel->SetSortByObjectSize(true);
        relabel->SetMinimumObjectSize(minimumSize);
        relabel->Update();
        return fromItk(relabel->GetOutput(), mask.size(), [kept](std::uint32_t v) { return v != 0 && v <= kept; });
    });
}

Indicator filledHoles(Indicator const& mask, Dimensions const& dimensions)
{
    // A scan-line flood of the empty voxels from the grid's border; whatever empty voxel it does not reach is a hole.
    // Less than half the time of ITK's fill-hole filter on a 256 x 256 x 128 map (bench_refine).
    std::int64_t const width = dimensions[0];
    std::int64_t const height = dimensions[1];
    std::int64_t const slices = std::max(dimensions[2], 1);
    std::int64_t const plane = width * height;
    if (mask.empty() || width < 1 || height < 1 || std::int64_t(mask.size()) != plane * slices)
        return mask;
    bool const volume = slices > 1;
    constexpr std::uint8_t reached = 2;
    Indicator state(mask.size());
    std::transform(mask.begin(), mask.end(), state.begin(), [](std::uint8_t v) { return v ? std::uint8_t(1) : std::uint8_t(0); });

    // Each entry is the start of a row piece (x, row) to flood from; row = y + height * z.
    std::vector<std::pair<std::int64_t, std::int64_t>> seeds;
    auto seedRow = [&](std::int64_t row, std::int64_t from, std::int64_t to) {
        std::uint8_t const* line = state.data() + row * width;
        for (std::int64_t x = from; x <= to; ++x)
            if (line[x] == 0 && (x == from || line[x - 1] != 0))
                seeds.emplace_back(x, row);
    };
    auto flood = [&] {
        while (!seeds.empty())
        {
            auto const [x0, row] = seeds.back();
            seeds.pop_back();
            std::uint8_t* line = state.data() + row * width;
            if (line[x0] != 0)
                continue;
            std::int64_t left = x0;
            while (left > 0 && line[left - 1] == 0)
                --left;
            std::int64_t right = x0;
            while (right + 1 < width && line[right + 1] == 0)
                ++right;
            std::fill(line + left, line + right + 1, reached);
            std::int64_t const y = row % height;
            std::int64_t const z = row / height;
            if (y > 0)
                seedRow(row - 1, left, right);
            if (y + 1 < height)
                seedRow(row + 1, left, right);
            if (z > 0)
                seedRow(row - height, left, right);
            if (z + 1 < slices)
                seedRow(row + height, left, right);
        }
    };
    // The border: both ends of every row, the first and last row of every slice and, in a volume, the first and last
    // slice.
    for (std::int64_t z = 0; z < slices; ++z)
    {
        bool const endSlice = volume && (z == 0 || z == slices - 1);
        for (std::int64_t y = 0; y < height; ++y)
        {
            std::int64_t const row = y + height * z;
            if (endSlice || y == 0 || y == height - 1)
                seedRow(row, 0, width - 1);
            else
            {
                seedRow(row, 0, 0);
                seedRow(row, width - 1, width - 1);
            }
            flood();
        }
    }
    std::transform(state.begin(), state.end(), state.begin(), [](std::uint8_t v) { return v != reached ? std::uint8_t(1) : std::uint8_t(0); });
    return state;
}

Indicator gaussianSmoothed(Indicator const& mask, Dimensions const& dimensions, double sigma)
{
    return inDimension(dimensions, [&](auto dimension) {
        constexpr unsigned D = decltype(dimension)::value;
        using Real = itk::Image<float, D>;
        auto filter = itk::DiscreteGaussianImageFilter<Real, Real>::New();
        filter->SetInput(toItk<float, D>(mask, dimensions));
        filter->SetVariance(sigma * sigma);
        filter->SetUseImageSpacing(false);
        // Wide enough that the kernel is not cut short at any filter size the tools offer.
        filter->SetMaximumKernelWidth(std::max(32u, unsigned(10 * sigma + 1)));
        filter->Update();
        return fromItk(filter->GetOutput(), mask.size(), [](float v) { return v > 0.5f; });
    });
}

Indicator medianSmoothed(Indicator const& mask, Dimensions const& dimensions, int radius)
{
    return inDimension(dimensions, [&](auto dimension) {
        constexpr unsigned D = decltype(dimension)::value;
        auto filter = itk::MedianImageFilter<MaskImage<D>, MaskImage<D>>::New();
        filter->SetInput(toItk<std::uint8_t, D>(mask, dimensions));
        typename MaskImage<D>::SizeType size;
        size.Fill(itk::SizeValueType(radius));
        filter->SetRadius(size);
        filter->Update();
        return fromItk(filter->GetOutput(), mask.size(), nonZero);
    });
}

}    // namespace Ombrelix::Seg::MaskFilters
