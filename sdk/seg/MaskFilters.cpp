#include "sdk/seg/MaskFilters.h"

#include <itkBinaryDilateImageFilter.h>
#include <itkBinaryErodeImageFilter.h>
#include <itkDiscreteGaussianImageFilter.h>
#include <itkFlatStructuringElement.h>
#include <itkImage.h>
#include <itkImageRegionIteratorWithIndex.h>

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
    std::transform(mask.begin(), mask.end(), image->GetBufferPointer(), [](std::uint8_t v) { return v ? Pixel(1) : Pixel(0); });
    return image;
}

template <class ImageT, class Keep>
Indicator fromItk(ImageT* image, std::size_t count, Keep const& keep)
{
    Indicator mask(count);
    auto const* voxels = image->GetBufferPointer();
    std::transform(voxels, voxels + count, mask.begin(), [&keep](auto v) { return keep(v) ? std::uint8_t(1) : std::uint8_t(0); });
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

/// A grid's extent with at least one slice.
struct GridExtent
{
    explicit GridExtent(Dimensions const& dimensions)
        : width(dimensions[0]), height(dimensions[1]), slices(std::max(dimensions[2], 1)), plane(width * height)
    {
    }

    bool fits(Indicator const& mask) const { return width >= 1 && height >= 1 && std::int64_t(mask.size()) == plane * slices; }

    std::int64_t width;
    std::int64_t height;
    std::int64_t slices;
    std::int64_t plane;
};

Indicator binary(Indicator const& mask)
{
    Indicator state(mask.size());
    std::transform(mask.begin(), mask.end(), state.begin(), [](std::uint8_t v) { return v ? std::uint8_t(1) : std::uint8_t(0); });
    return state;
}

/// Scan-line flood over one state byte per voxel, face-connected (in 2D for a single slice): the voxels it reaches from
/// a seed holding `open` through others holding `open` get `reached`.
class ScanLineFlood
{
public:
    ScanLineFlood(Indicator& state, GridExtent const& extent, std::uint8_t open, std::uint8_t reached)
        : m_state(state.data()), m_extent(extent), m_open(open), m_reached(reached)
    {
    }

    /// Floods from every open piece of the row (y + height z) between `from` and `to`; returns the voxels reached.
    std::int64_t fromRow(std::int64_t row, std::int64_t from, std::int64_t to)
    {
        seedRow(row, from, to);
        return flood();
    }

    std::int64_t fromVoxel(std::int64_t index)
    {
        std::int64_t const x = index % m_extent.width;
        return fromRow(index / m_extent.width, x, x);
    }

private:
    void seedRow(std::int64_t row, std::int64_t from, std::int64_t to)
    {
        std::uint8_t const* line = m_state + row * m_extent.width;
        for (std::int64_t x = from; x <= to; ++x)
            if (line[x] == m_open && (x == from || line[x - 1] != m_open))
                m_seeds.emplace_back(x, row);
    }

    std::int64_t flood()
    {
        std::int64_t filled = 0;
        while (!m_seeds.empty())
        {
            auto const [x0, row] = m_seeds.back();
            m_seeds.pop_back();
            std::uint8_t* line = m_state + row * m_extent.width;
            if (line[x0] != m_open)
                continue;
            std::int64_t left = x0;
            while (left > 0 && line[left - 1] == m_open)
                --left;
            std::int64_t right = x0;
            while (right + 1 < m_extent.width && line[right + 1] == m_open)
                ++right;
            std::fill(line + left, line + right + 1, m_reached);
            filled += right - left + 1;
            std::int64_t const y = row % m_extent.height;
            std::int64_t const z = row / m_extent.height;
            if (y > 0)
                seedRow(row - 1, left, right);
            if (y + 1 < m_extent.height)
                seedRow(row + 1, left, right);
            if (z > 0)
                seedRow(row - m_extent.height, left, right);
            if (z + 1 < m_extent.slices)
                seedRow(row + m_extent.height, left, right);
        }
        return filled;
    }

    std::uint8_t* m_state;
    GridExtent m_extent;
    std::uint8_t m_open;
    std::uint8_t m_reached;
    /// Starts of row pieces (x, row) still to flood from.
    std::vector<std::pair<std::int64_t, std::int64_t>> m_seeds;
};

/// Sums over windows of 2 radius + 1 steps along one axis, the border step repeated outside. The axis has `length`
/// steps `step` elements apart, each step a block of `block` contiguous elements summed independently; `runs` such
/// axes lie `runStride` apart.
struct AxisWindow
{
    std::int64_t length;
    std::int64_t step;
    std::int64_t block;
    std::int64_t runs;
    std::int64_t runStride;
};

template <class In, class Count>
void windowSums(In const* in, Count* out, AxisWindow const& axis, int radius)
{
    auto clamped = [&](std::int64_t k) { return std::clamp<std::int64_t>(k, 0, axis.length - 1) * axis.step; };
    for (std::int64_t run = 0; run < axis.runs; ++run)
    {
        In const* source = in + run * axis.runStride;
        Count* target = out + run * axis.runStride;
        std::fill(target, target + axis.block, Count(0));
        for (std::int64_t k = -radius; k <= radius; ++k)
        {
            In const* from = source + clamped(k);
            for (std::int64_t b = 0; b < axis.block; ++b)
                target[b] = Count(target[b] + from[b]);
        }
        for (std::int64_t k = 1; k < axis.length; ++k)
        {
            Count const* previous = target + (k - 1) * axis.step;
            Count* current = target + k * axis.step;
            In const* entering = source + clamped(k + radius);
            In const* leaving = source + clamped(k - radius - 1);
            for (std::int64_t b = 0; b < axis.block; ++b)
                current[b] = Count(previous[b] + entering[b] - leaving[b]);
        }
    }
}

template <class Count>
Indicator boxMajority(Indicator const& mask, GridExtent const& extent, int radius, std::int64_t boxSize)
{
    Indicator const ones = binary(mask);
    std::vector<Count> along(mask.size());
    std::vector<Count> across(mask.size());
    windowSums(ones.data(), along.data(), {extent.width, 1, 1, extent.height * extent.slices, extent.width}, radius);
    windowSums(along.data(), across.data(), {extent.height, extent.width, extent.width, extent.slices, extent.plane}, radius);
    if (extent.slices > 1)
    {
        windowSums(across.data(), along.data(), {extent.slices, extent.plane, extent.plane, 1, 0}, radius);
        along.swap(across);
    }
    Indicator result(mask.size());
    std::int64_t const majority = boxSize / 2 + 1;
    std::transform(across.begin(), across.end(), result.begin(), [majority](Count c) { return std::int64_t(c) >= majority ? std::uint8_t(1) : std::uint8_t(0); });
    return result;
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
    // Each component is flooded once to count it, then the kept ones once more from their first voxel. Ranked by size,
    // equal sizes by their first voxel in scan order (the order ITK's relabelling and a stable sort of scipy's labels
    // give).
    GridExtent const extent(dimensions);
    if (!extent.fits(mask))
        return mask;
    std::size_t const kept = count ? std::size_t(std::max(*count, 0)) : std::numeric_limits<std::size_t>::max();
    constexpr std::uint8_t inside = 1, counted = 2, keep = 3;
    Indicator state = binary(mask);
    struct Component
    {
        std::int64_t first;
        std::int64_t size;
    };
    std::vector<Component> components;
    ScanLineFlood counting(state, extent, inside, counted);
    for (auto it = std::find(state.begin(), state.end(), inside); it != state.end(); it = std::find(it, state.end(), inside))
    {
        std::int64_t const first = it - state.begin();
        components.push_back({first, counting.fromVoxel(first)});
    }
    std::stable_sort(components.begin(), components.end(), [](Component const& a, Component const& b) { return a.size > b.size; });
    ScanLineFlood keeping(state, extent, counted, keep);
    for (std::size_t k = 0; k < std::min(kept, components.size()) && components[k].size >= std::int64_t(minimumSize); ++k)
        keeping.fromVoxel(components[k].first);
    std::transform(state.begin(), state.end(), state.begin(), [](std::uint8_t v) { return v == keep ? std::uint8_t(1) : std::uint8_t(0); });
    return state;
}

Indicator filledHoles(Indicator const& mask, Dimensions const& dimensions)
{
    // A scan-line flood of the empty voxels from the grid's border; whatever empty voxel it does not reach is a hole.
    // Less than half the time of ITK's fill-hole filter on a 256 x 256 x 128 map (bench_refine).
    GridExtent const extent(dimensions);
    if (mask.empty() || !extent.fits(mask))
        return mask;
    constexpr std::uint8_t empty = 0, reached = 2;
    Indicator state = binary(mask);
    ScanLineFlood flood(state, extent, empty, reached);
    // The border: both ends of every row, the first and last row of every slice and, in a volume, the first and last
    // slice.
    bool const volume = extent.slices > 1;
    for (std::int64_t z = 0; z < extent.slices; ++z)
    {
        bool const endSlice = volume && (z == 0 || z == extent.slices - 1);
        for (std::int64_t y = 0; y < extent.height; ++y)
        {
            std::int64_t const row = y + extent.height * z;
            if (endSlice || y == 0 || y == extent.height - 1)
                flood.fromRow(row, 0, extent.width - 1);
            else
            {
                flood.fromRow(row, 0, 0);
                flood.fromRow(row, extent.width - 1, extent.width - 1);
            }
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
    // On a set the median of a box of odd size is its majority: separable box sums over the indicator, a small count
    // type while the box's size allows (ITK's median filter sorts every neighbourhood).
    GridExtent const extent(dimensions);
    if (!extent.fits(mask))
        return mask;
    int const reach = std::max(radius, 0);
    std::int64_t const side = 2 * std::int64_t(reach) + 1;
    std::int64_t const boxSize = extent.slices > 1 ? side * side * side : side * side;
    if (boxSize <= std::numeric_limits<std::uint16_t>::max())
        return boxMajority<std::uint16_t>(mask, extent, reach, boxSize);
    return boxMajority<std::uint32_t>(mask, extent, reach, boxSize);
}

}    // namespace Ombrelix::Seg::MaskFilters
