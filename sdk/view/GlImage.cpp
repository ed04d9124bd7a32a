/*
 * Allocates float textures for image output on the GPU and converts them back to typed memory
 * images. create and read share the same channel rule, so a texture made by one has the layout the
 * other expects. Reading goes through a float buffer, from which each value is converted to the
 * descriptor's pixel type. Failures come back as an error in the Expected result.
 */
#include "sdk/view/GlImage.h"

#include "sdk/gl/GlFunctions.h"
#include "sdk/image/MemImage.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

namespace Ombrelix {

namespace {

/// Texels per voxel on the GPU: three channels are kept in RGBA, which every driver can draw into.
int storedChannels(int channels)
{
    return channels == 3 ? 4 : channels;
}

GL::Texture::Format floatFormat(int stored)
{
    switch (stored)
    {
    case 1: return {GL_R32F, GL_RED, GL_FLOAT};
    case 2: return {GL_RG32F, GL_RG, GL_FLOAT};
    default: return {GL_RGBA32F, GL_RGBA, GL_FLOAT};
    }
}

template <class T>
T fromTexel(float texel)
{
    if constexpr (std::is_floating_point_v<T>)
        return T(texel);
    else
    {
        // Out-of-range conversion to an integer is undefined, hence the clamp before the cast: for
        // 8-bit unsigned pixels 300.4 becomes 255 and -3 becomes 0.
        double const rounded = std::round(double(texel));
        return T(std::clamp(rounded, double(std::numeric_limits<T>::lowest()), double(std::numeric_limits<T>::max())));
    }
}

}    // namespace

Utils::Expected<std::unique_ptr<GlImage>> GlImage::create(ImageDescriptor const& descriptor)
{
    int const channels = descriptor.channels();
    if (channels < 1 || channels > 4)
        return Utils::makeUnexpected("A GPU image holds one to four channels");
    // The constructor is private, which rules out std::make_unique.
    std::unique_ptr<GlImage> image(new GlImage(descriptor));
    Utils::Expected<void> allocated = image->m_texture.upload(descriptor.dimensions(), floatFormat(storedChannels(channels)), nullptr);
    if (!allocated)
        return Utils::makeUnexpected(allocated.error());
    return image;
}

Utils::Expected<std::unique_ptr<MemImage>> GlImage::read(GL::Texture const& texture, ImageDescriptor const& descriptor)
{
    int const channels = descriptor.channels();
    int const stored = storedChannels(channels);
    // Widened before multiplying, since 2048 x 2048 x 1024 voxels already exceed a 32-bit int.
    std::size_t const voxels = std::size_t(descriptor.dimensions().cast<std::ptrdiff_t>().prod());
    std::vector<float> texels(voxels * std::size_t(stored));
    GL::Texture::Format const format = floatFormat(stored);
    // The buffer is sized from the descriptor, so the texture must have exactly its dimensions.
    if (channels < 1 || channels > 4 || texture.size() != descriptor.dimensions())
        return Utils::makeUnexpected("The texture does not hold an image of this shape");
    if (Utils::Expected<void> downloaded = texture.download(format.format, format.type, texels.data()); !downloaded)
        return Utils::makeUnexpected(downloaded.error());
    std::unique_ptr<MemImage> image = MemImage::createForOverwrite(descriptor);
    if (!image)
        return Utils::makeUnexpected("Not enough memory for the image read back from the GPU");
    visitTyped(*image, [&](auto& typed) {
        using T = std::remove_reference_t<decltype(*typed.pointer())>;
        T* values = typed.pointer();
        // Source and target strides differ for three channels: channel 1 of voxel 5 is read from
        // index 21 and written to 16, and the fourth stored channel is dropped.
        for (std::size_t voxel = 0; voxel < voxels; ++voxel)
            for (int c = 0; c < channels; ++c)
                values[voxel * std::size_t(channels) + std::size_t(c)] = fromTexel<T>(texels[voxel * std::size_t(stored) + std::size_t(c)]);
    });
    return image;
}

}    // namespace Ombrelix
