/*
 * Wraps raw voxel buffers as ITK images to warp or resample them, and prepares the inputs of the
 * Demons registration. `allocate` gives each ITK image the grid's world geometry, with `Axes`
 * splitting the matrix into unit directions and spacing; warping and resampling both build on it.
 * `demons` brings the moving image onto the fixed grid if needed, turns the fields between world
 * and grid axes around the solver call, and leaves the optimisation to `diffeomorphicDemons`. ITK
 * exceptions leave as std::runtime_error, so callers need no ITK types.
 */
#include "sdk/registration/RegistrationKernels.h"

#include "sdk/registration/DiffeomorphicDemons.h"

#include <itkImage.h>
#include <itkLinearInterpolateImageFunction.h>
#include <itkNearestNeighborInterpolateImageFunction.h>
#include <itkResampleImageFilter.h>
#include <itkVector.h>
#include <itkWarpImageFilter.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <vector>

namespace Ombrelix::RegistrationKernels {

namespace {

template <unsigned D>
using Field = itk::Image<itk::Vector<float, D>, D>;

std::size_t voxelCount(Grid const& grid)
{
    return std::size_t(grid.dimensions[0]) * std::size_t(grid.dimensions[1]) * std::size_t(grid.dimensions[2]);
}

/// The grid's first `dimension` axes in world space: unit directions (columns of its matrix, their first `dimension`
/// rows) and the voxel spacing along them in mm.
struct Axes
{
    int dimension;
    double direction[3][3] = {};    // direction[row][col]
    std::array<double, 3> spacing;

    Axes(Grid const& grid, int dimension) : dimension(dimension), spacing(grid.spacing)
    {
        for (int col = 0; col < dimension; ++col)
        {
            // The column's length moves into the spacing and leaves a unit direction: column (0,
            // 2, 0) with spacing 1.5 gives direction (0, 1, 0) and spacing 3. A zero column counts
            // as length 1 to avoid dividing by zero.
            double norm = 0.0;
            for (int row = 0; row < dimension; ++row)
                norm += grid.matrix[std::size_t(row * 4 + col)] * grid.matrix[std::size_t(row * 4 + col)];
            norm = norm > 0.0 ? std::sqrt(norm) : 1.0;
            spacing[std::size_t(col)] *= norm;
            for (int row = 0; row < dimension; ++row)
                direction[row][col] = grid.matrix[std::size_t(row * 4 + col)] / norm;
        }
    }

    /// Whether the axes are the world's own, so that vectors along them need no turning.
    bool unturned() const
    {
        // An exact comparison is enough: a direction that is off by rounding merely takes the
        // rotating path, with nearly the same result.
        for (int row = 0; row < dimension; ++row)
            for (int col = 0; col < dimension; ++col)
                if (direction[row][col] != (row == col ? 1.0 : 0.0))
                    return false;
        return true;
    }

    /// Vectors of a field (3 floats per voxel) from world space to along the axes, in place; `toWorld` the other way.
    void rotate(float* field, std::size_t voxels, bool toWorld) const
    {
        std::ptrdiff_t const count = std::ptrdiff_t(voxels);
#pragma omp parallel for schedule(static)
        for (std::ptrdiff_t i = 0; i < count; ++i)
        {
            float* v = &field[std::size_t(i) * 3];
            // Collected apart because each output component needs the unchanged inputs. In 2D the
            // third component becomes 0. The transpose serves as the inverse, which presumes
            // perpendicular axes.
            float rotated[3] = {0, 0, 0};
            for (int out = 0; out < dimension; ++out)
                for (int in = 0; in < dimension; ++in)
                    rotated[out] += float((toWorld ? direction[out][in] : direction[in][out]) * v[in]);
            std::copy(rotated, rotated + 3, v);
        }
    }
};

/// An ITK image placed like the grid, so that ITK's physical space is our world space (its first D axes).
template <class ItkImage>
typename ItkImage::Pointer allocate(Grid const& grid)
{
    constexpr unsigned D = ItkImage::ImageDimension;
    Axes const axes(grid, int(D));
    auto image = ItkImage::New();
    typename ItkImage::SizeType size;
    typename ItkImage::SpacingType spacing;
    typename ItkImage::PointType origin;
    typename ItkImage::DirectionType direction;
    for (unsigned col = 0; col < D; ++col)
    {
        size[col] = itk::SizeValueType(grid.dimensions[col]);
        spacing[col] = axes.spacing[col];
        // Element 3 of a matrix row is its translation, so the origin is the world position of
        // voxel 0. In 2D the third row and column are dropped.
        origin[col] = grid.matrix[col * 4 + 3];
        for (unsigned row = 0; row < D; ++row)
            direction(row, col) = axes.direction[row][col];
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
    // Voxel 4 of channel 1 in a three-channel image is element 4 * 3 + 1 = 13.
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
    // The stride is 3 floats even in 2D, where the third component is skipped.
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
    // Input and field are both copied into ITK images and `output` is written only after `Update`
    // has finished, so `output` may be the input buffer itself.
    auto source = channelImage<T, D>(input, channels, channel, grid);
    warp->SetInput(source);
    // Displacements are physical vectors, so the field's grid may differ from the image's; the
    // filter then interpolates the field at each output point.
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
    // Writes just this channel's elements and leaves the others as they were, so an image with
    // several channels takes one call per channel.
    for (std::ptrdiff_t i = 0; i < count; ++i)
        output[std::size_t(i) * std::size_t(channels) + std::size_t(channel)] = warped[i];
}

bool sameGrid(Grid const& a, Grid const& b)
{
    // The tolerance grows with the values: 100 and 100.0001 differ by 1e-4, which is within 1e-6 *
    // 200 = 2e-4, so they count as equal. Below a sum of 1 it stays at 1e-6.
    auto close = [](double x, double y) { return std::abs(x - y) <= 1e-6 * std::max(1.0, std::abs(x) + std::abs(y)); };
    return a.dimensions == b.dimensions && std::equal(a.spacing.begin(), a.spacing.end(), b.spacing.begin(), close) &&
           std::equal(a.matrix.begin(), a.matrix.end(), b.matrix.begin(), close);
}

/// The moving image sampled linearly on the fixed grid (0 outside it).
template <unsigned D>
std::vector<float> resampledOnto(float const* moving, Grid const& movingGrid, Grid const& fixedGrid)
{
    using Image = itk::Image<float, D>;
    auto resample = itk::ResampleImageFilter<Image, Image>::New();
    resample->SetInput(channelImage<float, D>(moving, 1, 0, movingGrid));
    // The allocated image lends only its geometry; its voxels are not read. The filter's defaults,
    // an identity transform and linear interpolation, then sample the moving image at the same
    // world positions.
    resample->SetOutputParametersFromImage(allocate<Image>(fixedGrid));
    resample->SetDefaultPixelValue(0.0f);
    resample->Update();
    float const* values = resample->GetOutput()->GetBufferPointer();
    // Copied because the buffer belongs to the filter's output, which is released on return.
    return std::vector<float>(values, values + voxelCount(fixedGrid));
}

}    // namespace

template <class T>
void warpChannel(T const* input, int channels, int channel, Grid const& grid, float const* field, Grid const& fieldGrid,
                 bool nearest, T* output)
{
    try
    {
        // A single slice runs in 2D, which ignores the out-of-plane part of the displacements.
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

// The header only declares the template, so a pixel type needs its instantiation here or its
// callers fail to link.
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
    // Declared outside the branch because `moving` may point into it until the solver returns.
    std::vector<float> movingOnFixed;
    if (!sameGrid(fixedGrid, movingGrid))
    {
        try
        {
            movingOnFixed = fixedGrid.is2D() ? resampledOnto<2>(moving, movingGrid, fixedGrid) : resampledOnto<3>(moving, movingGrid, fixedGrid);
        }
        catch (itk::ExceptionObject const& error)
        {
            throw std::runtime_error(error.GetDescription());
        }
        moving = movingOnFixed.data();
    }
    Axes const axes(fixedGrid, fixedGrid.is2D() ? 2 : 3);
    VoxelGrid grid;
    grid.dimensions = fixedGrid.dimensions;
    // The solver is given dimensions and spacing but no orientation, so field vectors must run
    // along the grid's axes when they go in and come out that way too. The spacing includes the
    // lengths of the matrix columns.
    grid.spacing = axes.spacing;
    std::size_t const voxels = voxelCount(fixedGrid);
    bool const turned = !axes.unturned();
    std::vector<float> start;
    if (initialField && turned)
    {
        // Turns a copy, so the caller's initial field stays as it was; `start` has to live until
        // the solver returns.
        start.assign(initialField, initialField + 3 * voxels);
        axes.rotate(start.data(), voxels, false);
        initialField = start.data();
    }
    diffeomorphicDemons(grid, fixed, moving, initialField, settings, afterIteration, outputField);
    // Turns the result back to world vectors in place, the inverse of the turn applied to the
    // initial field.
    if (turned)
        axes.rotate(outputField, voxels, true);
}

}    // namespace Ombrelix::RegistrationKernels
