#include "sdk/view/ImageTextures.h"

#include "sdk/core/Colors.h"
#include "sdk/gl/GlFunctions.h"
#include "sdk/image/LabelDataComponent.h"
#include "sdk/image/MemImage.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

namespace Ombrelix {

namespace {

struct Upload
{
    GL::Texture::Format format;
    double texelScale;    // stored value = texel * texelScale
    void const* data;
    std::vector<float> converted;
};

GLenum channelFormat(int channels, bool integer)
{
    static GLenum const plain[] = {GL_RED, GL_RG, GL_RGB, GL_RGBA};
    static GLenum const integers[] = {GL_RED_INTEGER, GL_RG_INTEGER, GL_RGB_INTEGER, GL_RGBA_INTEGER};
    return integer ? integers[channels - 1] : plain[channels - 1];
}

Upload valueUpload(MemImage const& image)
{
    int const c = image.channels() - 1;
    auto const pick = [c](std::array<GLint, 4> const& formats) { return formats[std::size_t(c)]; };
    GLenum const format = channelFormat(image.channels(), false);
    switch (image.type())
    {
    case PixelType::UByte: return {{pick({GL_R8, GL_RG8, GL_RGB8, GL_RGBA8}), format, GL_UNSIGNED_BYTE}, 255.0, image.data(), {}};
    case PixelType::Byte:
        return {{pick({GL_R8_SNORM, GL_RG8_SNORM, GL_RGB8_SNORM, GL_RGBA8_SNORM}), format, GL_BYTE}, 127.0, image.data(), {}};
    case PixelType::UShort: return {{pick({GL_R16, GL_RG16, GL_RGB16, GL_RGBA16}), format, GL_UNSIGNED_SHORT}, 65535.0, image.data(), {}};
    case PixelType::Short:
        return {{pick({GL_R16_SNORM, GL_RG16_SNORM, GL_RGB16_SNORM, GL_RGBA16_SNORM}), format, GL_SHORT}, 32767.0, image.data(), {}};
    // Three float channels are kept in RGBA, which image programs can draw into (displacement fields).
    case PixelType::Float: return {{pick({GL_R32F, GL_RG32F, GL_RGBA32F, GL_RGBA32F}), format, GL_FLOAT}, 1.0, image.data(), {}};
    case PixelType::Int:
    case PixelType::UInt: break;
    }
    // 32-bit integers have no filterable texture format of their own.
    Upload upload{{pick({GL_R32F, GL_RG32F, GL_RGB32F, GL_RGBA32F}), format, GL_FLOAT}, 1.0, nullptr, {}};
    upload.converted.resize(image.elementCount());
    for (std::size_t i = 0; i < upload.converted.size(); ++i)
        upload.converted[i] = float(image.valueAsDouble(i));
    upload.data = upload.converted.data();
    return upload;
}

std::pair<double, double> valueRange(MemImage const& image)
{
    return visitTyped(image, [](auto const& typed) {
        auto const* begin = typed.pointer();
        auto const* end = begin + typed.elementCount();
        if (begin == end)
            return std::pair<double, double>(0.0, 0.0);
        auto const [low, high] = std::minmax_element(begin, end);
        return std::pair<double, double>(double(*low), double(*high));
    });
}

/// The largest original value of each block's own voxels.
std::vector<float> ownBlockMaxima(MemImage const& image, Eigen::Vector3i const& blocks)
{
    int constexpr size = ImageTextures::blockSize;
    Eigen::Vector3i const dims = image.dimensions();
    ImageDescriptor const& descriptor = image.descriptor();
    std::vector<float> maxima(std::size_t(blocks.prod()), -std::numeric_limits<float>::infinity());
    visitTyped(image, [&](auto const& typed) {
        using T = std::remove_const_t<std::remove_reference_t<decltype(*typed.pointer())>>;
        for (int z = 0; z < dims.z(); ++z)
            for (int y = 0; y < dims.y(); ++y)
            {
                T const* row = typed.pointer() + std::size_t(dims.x()) * (std::size_t(y) + std::size_t(dims.y()) * std::size_t(z));
                float* const blockRow = maxima.data() + std::size_t(blocks.x()) * (std::size_t(y / size) + std::size_t(blocks.y()) * std::size_t(z / size));
                for (int bx = 0; bx < blocks.x(); ++bx)
                {
                    int const begin = bx * size;
                    int const end = std::min(begin + size, dims.x());
                    auto const [low, high] = std::minmax_element(row + begin, row + end);
                    // A negative scale reverses the order of stored and original values.
                    float const largest = float(std::max(descriptor.storageToOriginal(double(*low)), descriptor.storageToOriginal(double(*high))));
                    blockRow[bx] = std::max(blockRow[bx], largest);
                }
            }
    });
    return maxima;
}

/// Block maxima that also cover the next voxel along each axis: a sample reads the voxels at the floor of its
/// position and one beyond.
std::vector<float> blockMaximaForSampling(MemImage const& image, Eigen::Vector3i const& blocks)
{
    std::vector<float> const own = ownBlockMaxima(image, blocks);
    std::vector<float> reach(own.size());
    auto const at = [&](int x, int y, int z) { return std::size_t(x) + std::size_t(blocks.x()) * (std::size_t(y) + std::size_t(blocks.y()) * std::size_t(z)); };
    for (int z = 0; z < blocks.z(); ++z)
        for (int y = 0; y < blocks.y(); ++y)
            for (int x = 0; x < blocks.x(); ++x)
            {
                float largest = own[at(x, y, z)];
                for (int corner = 1; corner < 8; ++corner)
                {
                    int const nx = std::min(x + (corner & 1), blocks.x() - 1);
                    int const ny = std::min(y + ((corner >> 1) & 1), blocks.y() - 1);
                    int const nz = std::min(z + ((corner >> 2) & 1), blocks.z() - 1);
                    largest = std::max(largest, own[at(nx, ny, nz)]);
                }
                reach[at(x, y, z)] = largest;
            }
    return reach;
}

Utils::Expected<void> uploadValues(SharedImage& image, std::unique_ptr<SharedImage::GlCopy>& slot)
{
    if (!GL::functions())
        return Utils::makeUnexpected("No OpenGL context is current");
    auto* copy = dynamic_cast<ImageGpuCopy*>(slot.get());
    if (copy && copy->values.isUsableHere() && image.glRevision() == image.memRevision())
        return {};
    MemImage const& memory = *image.mem();
    if (memory.channels() < 1 || memory.channels() > 4)
        return Utils::makeUnexpected("Images of more than 4 channels cannot be uploaded");
    if (!copy)
    {
        slot = std::make_unique<ImageGpuCopy>();
        copy = static_cast<ImageGpuCopy*>(slot.get());
    }
    Upload const upload = valueUpload(memory);
    copy->blockMaximaCurrent = false;
    if (Utils::Expected<void> stored = copy->values.upload(memory.dimensions(), upload.format, upload.data); !stored)
        return stored;
    ImageDescriptor const& descriptor = memory.descriptor();
    copy->valueScale = upload.texelScale / descriptor.scale();
    copy->valueOffset = -descriptor.shift();
    auto const [low, high] = valueRange(memory);
    copy->minimum = descriptor.storageToOriginal(low);
    copy->maximum = descriptor.storageToOriginal(high);
    return {};
}

// Installed when the library is loaded, so that every `syncGl` of the process uploads the way the views draw.
bool const uploaderInstalled = (SharedImage::setGlUploader(uploadValues), true);

}    // namespace

namespace ImageTextures {

Utils::Expected<ImageGpuCopy*> values(SharedImage& image)
{
    if (Utils::Expected<void> synced = image.syncGl(); !synced)
        return Utils::makeUnexpected(synced.error());
    auto* const copy = dynamic_cast<ImageGpuCopy*>(image.glCopy());
    if (!copy)
        return Utils::makeUnexpected("The frame's GPU copy was made by another uploader");
    return copy;
}

Utils::Expected<ImageGpuCopy*> blockMaxima(SharedImage& image)
{
    Utils::Expected<ImageGpuCopy*> copy = values(image);
    if (!copy || (*copy)->blockMaximaCurrent)
        return copy;
    MemImage const& memory = *image.mem();
    if (memory.channels() != 1)
        return Utils::makeUnexpected("Block maxima are made for single-channel images only");
    Eigen::Vector3i const blocks = (memory.dimensions().array() + blockSize - 1) / blockSize;
    std::vector<float> const maxima = blockMaximaForSampling(memory, blocks);
    if (Utils::Expected<void> stored = (*copy)->blockMaxima.upload(blocks, {GL_R32F, GL_RED, GL_FLOAT}, maxima.data()); !stored)
        return Utils::makeUnexpected(stored.error());
    (*copy)->blockMaximaCurrent = true;
    return copy;
}

bool onlyBackground(SharedImage const& labels)
{
    return labels.descriptor().storageToOriginal(0.0) == 0.0 && labels.isAllZero();
}

std::array<std::uint8_t, 256 * 4> lookupTable(LabelDataComponent const* labels, bool in3d)
{
    static std::vector<std::array<double, 3>> const fallback = Math::generateUniqueColors(255, false);
    std::array<std::uint8_t, 256 * 4> table{};
    auto const byte = [](double value) { return std::uint8_t(std::lround(std::clamp(value, 0.0, 1.0) * 255.0)); };
    for (int value = 1; value < 256; ++value)
    {
        Eigen::Vector4d colour(fallback[std::size_t(value - 1)][0], fallback[std::size_t(value - 1)][1],
                               fallback[std::size_t(value - 1)][2], 1.0);
        if (labels && labels->hasLabel(value))
        {
            LabelDataComponent::LabelConfig const config = *labels->labelConfig(value);
            colour = config.color;
            if (!(in3d ? config.visible3d : config.visible2d))
                colour.w() = 0.0;
        }
        for (int i = 0; i < 4; ++i)
            table[std::size_t(value) * 4 + std::size_t(i)] = byte(colour[i]);
    }
    return table;
}

Utils::Expected<void> uploadLookupTable(GL::Texture& texture, std::array<std::uint8_t, 256 * 4> const& table)
{
    return texture.upload({256, 1, 1}, {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE}, table.data());
}

}    // namespace ImageTextures

}    // namespace Ombrelix
