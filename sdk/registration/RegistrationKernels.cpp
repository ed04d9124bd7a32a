#include "sdk/registration/RegistrationKernels.h"

#include <itkDiffeomorphicDemonsRegistrationFilter.h>
#include <itkImage.h>
#include <itkLinearInterpolateImageFunction.h>
#include <itkMultiResolutionPDEDeformableRegistration.h>
#include <itkNearestNeighborInterpolateImageFunction.h>
#include <itkVector.h>
#include <itkWarpImageFilter.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>

namespace Ombrelix::RegistrationKernels {

namespace {

template <unsigned D>
using Field = itk::Image<itk::Vector<float, D>, D>;

std::size_t voxelCount(Grid const& grid)
{
    return std::size_t(grid.dimensions[0]) * std::size_t(grid.dimensions[1]) * std::size_t(grid.dimensions[2]);
}

/// An ITK image placed like the grid, so that ITK's physical space is our world space (its first D axes).
template <class ItkImage>
typename ItkImage::Pointer allocate(Grid const& grid)
{
    constexpr unsigned D = ItkImage::ImageDimension;
    auto image = ItkImage::New();
    typename ItkImage::SizeType size;
    typename ItkImage::SpacingType spacing;
    typename ItkImage::PointType origin;
    typename ItkImage::DirectionType direction;
    for (unsigned col = 0; col < D; ++col)
    {
        double norm = 0.0;
        for (unsigned row = 0; row < D; ++row)
            norm += grid.matrix[row * 4 + col] * grid.matrix[row * 4 + col];
        norm = norm > 0.0 ? std::sqrt(norm) : 1.0;
        size[col] = itk::SizeValueType(grid.dimensions[col]);
        spacing[col] = grid.spacing[col] * norm;
        origin[col] = grid.matrix[col * 4 + 3];
        for (unsigned row = 0; row < D; ++row)
            direction(row, col) = grid.matrix[row * 4 + col] / norm;
    }
    image->SetRegions(size);
    image->SetSpacing(spacing);
    image->SetOrigin(origin);
    image->SetDirection(direction);
    image->Allocate();
    return image;
}

template <class P, unsigned D, class T>
typename itk::Image<P, D>::Pointer channelImage(T const* voxels, int channels, int channel, Grid const& grid)
{
    auto image = allocate<itk::Image<P, D>>(grid);
    P* out = image->GetBufferPointer();
    std::ptrdiff_t const count = std::ptrdiff_t(voxelCount(grid));
#pragma omp parallel for schedule(static)
    for (std::ptrdiff_t i = 0; i < count; ++i)
        out[i] = P(voxels[std::size_t(i) * std::size_t(channels) + std::size_t(channel)]);
    return image;
}

template <unsigned D>
typename Field<D>::Pointer fieldImage(float const* field, Grid const& grid)
{
    auto image = allocate<Field<D>>(grid);
    auto* out = image->GetBufferPointer();
    std::ptrdiff_t const count = std::ptrdiff_t(voxelCount(grid));
#pragma omp parallel for schedule(static)
    for (std::ptrdiff_t i = 0; i < count; ++i)
        for (unsigned axis = 0; axis < D; ++axis)
            out[i][axis] = field[std::size_t(i) * 3 + axis];
    return image;
}

template <unsigned D, class T>
void warpIn(T const* input, int channels, int channel, Grid const& grid, float const* field, Grid const& fieldGrid, bool nearest, T* output)
{
    using ItkImage = itk::Image<T, D>;
    auto warp = itk::WarpImageFilter<ItkImage, ItkImage, Field<D>>::New();
    auto source = channelImage<T, D>(input, channels, channel, grid);
    warp->SetInput(source);
    warp->SetDisplacementField(fieldImage<D>(field, fieldGrid));
    warp->SetOutputParametersFromImage(source);
    warp->SetEdgePaddingValue(T(0));
    if (nearest)
        warp->SetInterpolator(itk::NearestNeighborInterpolateImageFunction<ItkImage, double>::New());
    else
        warp->SetInterpolator(itk::LinearInterpolateImageFunction<ItkImage, double>::New());
    warp->Update();
    T const* warped = warp->GetOutput()->GetBufferPointer();
    std::ptrdiff_t const count = std::ptrdiff_t(voxelCount(grid));
#pragma omp parallel for schedule(static)
    for (std::ptrdiff_t i = 0; i < count; ++i)
        output[std::size_t(i) * std::size_t(channels) + std::size_t(channel)] = warped[i];
}

template <unsigned D>
void demonsIn(float const* fixed, Grid const& fixedGrid, float const* moving, Grid const& movingGrid, float const* initialField,
              DemonsSettings const& settings, std::function<bool(int, double)> const& afterIteration, float* outputField)
{
    using Image = itk::Image<float, D>;
    using Demons = itk::DiffeomorphicDemonsRegistrationFilter<Image, Image, Field<D>>;
    using Pyramid = itk::MultiResolutionPDEDeformableRegistration<Image, Image, Field<D>, float>;

    auto demons = Demons::New();
    int const halfWidth = std::max(1, settings.halfKernelSize);
    demons->SetStandardDeviations(halfWidth / 3.0);
    demons->SetMaximumKernelWidth(unsigned(2 * halfWidth + 1));
    demons->SetUseGradientType(Demons::GradientType::Symmetric);

    auto pyramid = Pyramid::New();
    pyramid->SetRegistrationFilter(demons);
    unsigned const levels = unsigned(std::max(1, settings.numLevels));
    pyramid->SetNumberOfLevels(levels);
    typename Pyramid::NumberOfIterationsType iterations(levels);
    for (unsigned level = 0; level < levels; ++level)
        // ITK counts from the coarsest level; the settings from the finest (1).
        iterations[level] = int(levels - level) >= settings.minLevel ? unsigned(std::max(0, settings.maxIterations)) : 0u;
    pyramid->SetNumberOfIterations(iterations);
    pyramid->SetFixedImage(channelImage<float, D>(fixed, 1, 0, fixedGrid));
    pyramid->SetMovingImage(channelImage<float, D>(moving, 1, 0, movingGrid));
    if (initialField)
        pyramid->SetArbitraryInitialDisplacementField(fieldImage<D>(initialField, fixedGrid));

    int iteration = 0;
    demons->AddObserver(itk::IterationEvent(), [&](itk::EventObject const&) {
        if (!afterIteration(++iteration, demons->GetMetric()))
        {
            demons->StopRegistration();
            pyramid->StopRegistration();
        }
    });
    pyramid->Update();

    auto const* result = pyramid->GetOutput()->GetBufferPointer();
    std::ptrdiff_t const count = std::ptrdiff_t(voxelCount(fixedGrid));
#pragma omp parallel for schedule(static)
    for (std::ptrdiff_t i = 0; i < count; ++i)
        for (unsigned axis = 0; axis < 3; ++axis)
            outputField[std::size_t(i) * 3 + axis] = axis < D ? result[i][axis] : 0.0f;
}

}    // namespace

template <class T>
void warpChannel(T const* input, int channels, int channel, Grid const& grid, float const* field, Grid const& fieldGrid,
                 bool nearest, T* output)
{
    try
    {
        if (grid.is2D())
            warpIn<2>(input, channels, channel, grid, field, fieldGrid, nearest, output);
        else
            warpIn<3>(input, channels, channel, grid, field, fieldGrid, nearest, output);
    }
    catch (itk::ExceptionObject const& error)
    {
        throw std::runtime_error(error.GetDescription());
    }
}

template void warpChannel(std::int8_t const*, int, int, Grid const&, float const*, Grid const&, bool, std::int8_t*);
template void warpChannel(std::uint8_t const*, int, int, Grid const&, float const*, Grid const&, bool, std::uint8_t*);
template void warpChannel(std::int16_t const*, int, int, Grid const&, float const*, Grid const&, bool, std::int16_t*);
template void warpChannel(std::uint16_t const*, int, int, Grid const&, float const*, Grid const&, bool, std::uint16_t*);
template void warpChannel(std::int32_t const*, int, int, Grid const&, float const*, Grid const&, bool, std::int32_t*);
template void warpChannel(std::uint32_t const*, int, int, Grid const&, float const*, Grid const&, bool, std::uint32_t*);
template void warpChannel(float const*, int, int, Grid const&, float const*, Grid const&, bool, float*);

void demons(float const* fixed, Grid const& fixedGrid, float const* moving, Grid const& movingGrid, float const* initialField,
            DemonsSettings const& settings, std::function<bool(int, double)> const& afterIteration, float* outputField)
{
    try
    {
        if (fixedGrid.is2D())
            demonsIn<2>(fixed, fixedGrid, moving, movingGrid, initialField, settings, afterIteration, outputField);
        else
            demonsIn<3>(fixed, fixedGrid, moving, movingGrid, initialField, settings, afterIteration, outputField);
    }
    catch (itk::ExceptionObject const& error)
    {
        throw std::runtime_error(error.GetDescription());
    }
}

}    // namespace Ombrelix::RegistrationKernels
