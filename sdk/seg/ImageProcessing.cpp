/*
 * Mirrors voxel data in place and derives float or 8-bit images from an image that stays
 * unchanged, each in one parallel pass whose iterations write disjoint memory.
 */
#include "sdk/seg/ImageProcessing.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace Ombrelix::ImageProcessing {

void computeFlipped(MemImage& image, Axis axis)
{
    Eigen::Vector3i const dims = image.dimensions();
    int const a = int(axis);
    // An axis with fewer than two voxels is its own mirror.
    if (a < 0 || a > 2 || dims[a] < 2)
        return;
    std::size_t const voxelBytes = image.descriptor().typeSize() * std::size_t(image.channels());
    // Bytes between two neighbours along the axis, and how many independent lines run along it.
    std::size_t stride = voxelBytes;
    for (int i = 0; i < a; ++i)
        stride *= std::size_t(dims[i]);
    std::size_t const blockBytes = stride * std::size_t(dims[a]);
    // For 2-byte voxels in 4 x 3 x 2, flipping Y gives a stride of 8 bytes, blocks of 24 and two
    // blocks, one per slice.
    std::size_t const blocks = image.byteSize() / blockBytes;
    auto* bytes = static_cast<unsigned char*>(image.data());
    int const n = dims[a];
#pragma omp parallel for schedule(static)
    for (std::ptrdiff_t b = 0; b < std::ptrdiff_t(blocks); ++b)
    {
        // Allocated inside the loop so that threads never share it.
        std::vector<unsigned char> swap(stride);
        unsigned char* block = bytes + std::size_t(b) * blockBytes;
        // Stops halfway, since going on would swap the pairs back; with an odd count the middle
        // layer stays put.
        for (int i = 0; i < n / 2; ++i)
        {
            unsigned char* low = block + std::size_t(i) * stride;
            unsigned char* high = block + std::size_t(n - 1 - i) * stride;
            std::memcpy(swap.data(), low, stride);
            std::memcpy(low, high, stride);
            std::memcpy(high, swap.data(), stride);
        }
    }
}

std::unique_ptr<TypedImage<float>> createFloat(MemImage const& image, FloatNormalization normalization)
{
    if (normalization != FloatNormalization::KeepStoredValues && normalization != FloatNormalization::ApplyShiftScale)
        return nullptr;
    ImageDescriptor descriptor = image.descriptor();
    descriptor.setPixelType(PixelType::Float);
    bool const apply = normalization == FloatNormalization::ApplyShiftScale;
    if (apply)
        descriptor.setShiftScale(0.0, 1.0);
    auto result = TypedImage<float>::zeros(descriptor);
    // Taken from the input, as the result's descriptor has already been reset. Shift 0 and scale 1
    // turn the formula below into a plain copy.
    double const shift = apply ? image.descriptor().shift() : 0.0;
    double const scale = apply ? image.descriptor().scale() : 1.0;
    float* out = result->pointer();
    auto const count = std::ptrdiff_t(image.elementCount());
    visitTyped(image, [&](auto const& typed) {
        auto const* in = typed.pointer();
#pragma omp parallel for schedule(static)
        // With scale 2 and shift 10, a stored 100 becomes 100 / 2 - 10 = 40. The arithmetic runs
        // in double and is rounded to float once, at the end.
        for (std::ptrdiff_t i = 0; i < count; ++i)
            out[i] = float(double(in[i]) / scale - shift);
    });
    return result;
}

std::unique_ptr<TypedImage<std::uint8_t>> createThresholded(MemImage const& image, double low, double high)
{
    if (image.elementCount() == 0)
        return nullptr;
    ImageDescriptor descriptor = image.descriptor();
    descriptor.setPixelType(PixelType::UByte);
    descriptor.setChannels(1);
    descriptor.setShiftScale(0.0, 1.0);
    auto output = TypedImage<std::uint8_t>::forOverwrite(descriptor);
    std::size_t const channels = std::size_t(image.channels());
    std::ptrdiff_t const count = std::ptrdiff_t(descriptor.voxelCount());
#pragma omp parallel for schedule(static)
    for (std::ptrdiff_t i = 0; i < count; ++i)
    {
        // Stepping by the channel count lands on channel 0 of each voxel.
        double const value = image.valueAsDouble(std::size_t(i) * channels);
        (*output)[std::size_t(i)] = value >= low && value <= high ? std::uint8_t(std::clamp(value, 0.0, 255.0)) : 0;
    }
    return output;
}

}    // namespace Ombrelix::ImageProcessing
