/*
 * Resamples a block of interleaved voxels through an affine index transform, using ITK. Each
 * channel runs through its own filter: it is picked out of the input if there are several, wrapped
 * as an ITK image, resampled, and written back to its place in the interleaved output. Nearest
 * neighbour keeps the voxel type throughout, while linear interpolation computes in floating point
 * and is rounded and clamped on the way out. Output voxels that fall outside the input become 0.
 */
#include "sdk/seg/VoxelResampling.h"

#include <itkAffineTransform.h>
#include <itkImage.h>
#include <itkLinearInterpolateImageFunction.h>
#include <itkNearestNeighborInterpolateImageFunction.h>
#include <itkResampleImageFilter.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

namespace Ombrelix::Seg {

namespace {

using Size = itk::Size<3>;

Size toItkSize(std::array<int, 3> const& dimensions)
{
    return {{static_cast<itk::SizeValueType>(dimensions[0]), static_cast<itk::SizeValueType>(dimensions[1]),
             static_cast<itk::SizeValueType>(dimensions[2])}};
}

size_t voxelCount(std::array<int, 3> const& dimensions)
{
    // Each factor is widened before multiplying, as 2048 x 2048 x 2048 does not fit an int.
    return static_cast<size_t>(dimensions[0]) * static_cast<size_t>(dimensions[1]) * static_cast<size_t>(dimensions[2]);
}

/// Wraps a buffer as an ITK image in voxel-index space (origin 0, spacing 1, identity direction) without copying.
template <class T>
typename itk::Image<T, 3>::Pointer wrap(T const* data, std::array<int, 3> const& dimensions)
{
    // The `false` passed with the pointer leaves the memory with the caller: ITK will not free it,
    // and it has to stay valid until the filter has run.
    auto image = itk::Image<T, 3>::New();
    image->SetRegions(toItkSize(dimensions));
    // The filter only reads its input; ITK's container is not const-aware.
    image->GetPixelContainer()->SetImportPointer(const_cast<T*>(data), voxelCount(dimensions), false);
    return image;
}

itk::AffineTransform<double, 3>::Pointer toItkTransform(IndexTransform const& outputToInput)
{
    auto transform = itk::AffineTransform<double, 3>::New();
    itk::AffineTransform<double, 3>::MatrixType matrix;
    itk::AffineTransform<double, 3>::OutputVectorType translation;
    // Reads a 3 x 4 matrix stored row by row, with the translation at 3, 7 and 11; element 6 is
    // row 1, column 2. ITK asks for the input position of each output voxel, so the transform is
    // used as it is, without inverting. A translation of 2 along x makes output voxel 0 take input
    // voxel 2.
    for (unsigned row = 0; row < 3; ++row)
    {
        for (unsigned column = 0; column < 3; ++column)
            matrix(row, column) = outputToInput[row * 4 + column];
        translation[row] = outputToInput[row * 4 + 3];
    }
    transform->SetMatrix(matrix);
    transform->SetTranslation(translation);
    return transform;
}

/// Linear results of integer inputs are computed in floating point, so that they can be rounded instead of truncated.
template <class T>
using LinearResult = std::conditional_t<std::is_integral_v<T> && (sizeof(T) >= 4), double, float>;

template <class Out, class T>
T toPixel(Out value)
{
    // Needed only when a floating-point result goes into an integer type; the other cases take the
    // plain cast below.
    if constexpr (std::is_integral_v<T> && !std::is_integral_v<Out>)
    {
        constexpr auto lowest = static_cast<Out>(std::numeric_limits<T>::lowest());
        constexpr auto highest = static_cast<Out>(std::numeric_limits<T>::max());
        // Rounds halves away from zero: 2.5 becomes 3 and -2.5 becomes -3. The limits are compared
        // before the cast because casting a floating-point value outside the range of the integer
        // type is undefined.
        Out const rounded = std::round(value);
        return rounded <= lowest ? std::numeric_limits<T>::lowest()
                                 : rounded >= highest ? std::numeric_limits<T>::max() : static_cast<T>(rounded);
    }
    else
        return static_cast<T>(value);
}

template <class T, class Out>
void resampleChannel(T const* input, std::array<int, 3> const& inputDimensions, std::array<int, 3> const& outputDimensions,
                     itk::AffineTransform<double, 3>* transform, Interpolation interpolation, T* output, int channel,
                     int channels)
{
    using Filter = itk::ResampleImageFilter<itk::Image<T, 3>, itk::Image<Out, 3>, double, double>;
    auto filter = Filter::New();
    filter->SetInput(wrap(input, inputDimensions));
    filter->SetTransform(transform);
    if (interpolation == Interpolation::Nearest)
        filter->SetInterpolator(itk::NearestNeighborInterpolateImageFunction<itk::Image<T, 3>, double>::New());
    else
        filter->SetInterpolator(itk::LinearInterpolateImageFunction<itk::Image<T, 3>, double>::New());
    // Only the size is set. Origin, spacing and direction of the output keep ITK's defaults of 0,
    // 1 and identity, which match wrap(), so the transform works on voxel indices on both sides.
    filter->SetSize(toItkSize(outputDimensions));
    filter->SetDefaultPixelValue(Out(0));
    filter->Update();

    // The buffer belongs to the filter's output and goes away with it, so the values are copied
    // out before returning.
    Out const* result = filter->GetOutput()->GetBufferPointer();
    size_t const count = voxelCount(outputDimensions);
    for (size_t i = 0; i < count; ++i)
        output[i * channels + channel] = toPixel<Out, T>(result[i]);
}

}    // namespace

// The loop counts the channels of the input while the output is strided by its own count, so both
// blocks must have the same number of channels.
template <class T>
void resampleVoxels(VoxelBlock<T const> const& input, VoxelBlock<T> const& output, IndexTransform const& outputToInput,
                    Interpolation interpolation)
{
    size_t const outputCount = voxelCount(output.dimensions);
    if (outputCount == 0)
        return;
    // There is nothing to sample, so the whole output gets the 0 that positions outside the input
    // get anyway. 10 voxels with 3 channels make 30 values to fill.
    if (voxelCount(input.dimensions) == 0)
    {
        std::fill(output.data, output.data + outputCount * output.channels, T(0));
        return;
    }

    auto transform = toItkTransform(outputToInput);
    std::vector<T> channelBuffer;
    for (int channel = 0; channel < input.channels; ++channel)
    {
        T const* channelData = input.data;
        // A single channel is already contiguous and is handed to ITK directly. Otherwise channel
        // 1 of 3 takes elements 1, 4, 7 and so on. The buffer can be reused for the next channel
        // because resampleChannel has finished with it when it returns.
        if (input.channels > 1)
        {
            size_t const inputCount = voxelCount(input.dimensions);
            channelBuffer.resize(inputCount);
            for (size_t i = 0; i < inputCount; ++i)
                channelBuffer[i] = input.data[i * input.channels + channel];
            channelData = channelBuffer.data();
        }
        // Nearest uses T as the result type, so label values pass through unchanged and are never
        // blended.
        if (interpolation == Interpolation::Nearest)
            resampleChannel<T, T>(channelData, input.dimensions, output.dimensions, transform, interpolation,
                                  output.data, channel, output.channels);
        else
            resampleChannel<T, LinearResult<T>>(channelData, input.dimensions, output.dimensions, transform,
                                                interpolation, output.data, channel, output.channels);
    }
}

// The template is defined in a source file, so other files can link only against the types
// instantiated here. A new voxel type needs its own line below.
#define OMBRELIX_INSTANTIATE_RESAMPLE(T)                                                                               \
    template void resampleVoxels<T>(VoxelBlock<T const> const&, VoxelBlock<T> const&, IndexTransform const&,       \
                                    Interpolation);
// For linear results, the 32-bit integers go through double and the other types through float,
// which cannot hold 16777217 exactly.
OMBRELIX_INSTANTIATE_RESAMPLE(int8_t)
OMBRELIX_INSTANTIATE_RESAMPLE(uint8_t)
OMBRELIX_INSTANTIATE_RESAMPLE(int16_t)
OMBRELIX_INSTANTIATE_RESAMPLE(uint16_t)
OMBRELIX_INSTANTIATE_RESAMPLE(int32_t)
OMBRELIX_INSTANTIATE_RESAMPLE(uint32_t)
OMBRELIX_INSTANTIATE_RESAMPLE(float)
#undef OMBRELIX_INSTANTIATE_RESAMPLE

}    // namespace Ombrelix::Seg
