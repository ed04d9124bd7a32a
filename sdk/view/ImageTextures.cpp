/*
 * Puts image frames, block maxima and label colours into OpenGL textures and sends again as little
 * as it can. uploadValues is registered with SharedImage, so values() reaches it through syncGl
 * and then hands back the ImageGpuCopy that it left on the frame. That copy carries state between
 * calls: its format and scaling decide between an in-place and a full upload, and changedBlocks
 * collects what blockMaxima() still has to refresh. Label colours take a separate path:
 * lookupTable() builds them on the CPU and LookupTableTexture keeps them in a texture.
 */
#include "sdk/view/ImageTextures.h"

#include "sdk/core/Colors.h"
#include "sdk/gl/GlFunctions.h"
#include "sdk/image/LabelDataComponent.h"
#include "sdk/image/MemImage.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

namespace Ombrelix {

namespace {

/// How a frame's values are stored in its texture.
struct TexelFormat
{
    GL::Texture::Format format;
    double texelScale;    // stored value = texel * texelScale
    /// 32-bit integers have no filterable texture format of their own: they go up as floats.
    bool asFloat = false;
};

// The channel count indexes the tables directly, so it must lie between 1 and 4; uploadValues
// rejects other counts before asking for a format.
GLenum channelFormat(int channels, bool integer)
{
    static GLenum const plain[] = {GL_RED, GL_RG, GL_RGB, GL_RGBA};
    static GLenum const integers[] = {GL_RED_INTEGER, GL_RG_INTEGER, GL_RGB_INTEGER, GL_RGBA_INTEGER};
    return integer ? integers[channels - 1] : plain[channels - 1];
}

// Fixed-point formats make the shader read 0 to 1 (-1 to 1 for signed types), and texelScale turns
// that back into the stored number: a UByte of 51 is read as 51 / 255 = 0.2, and 0.2 * 255 gives
// 51 again.
TexelFormat texelFormat(MemImage const& image)
{
    int const c = image.channels() - 1;
    auto const pick = [c](std::array<GLint, 4> const& formats) { return formats[std::size_t(c)]; };
    GLenum const format = channelFormat(image.channels(), false);
    switch (image.type())
    {
    case PixelType::UByte: return {{pick({GL_R8, GL_RG8, GL_RGB8, GL_RGBA8}), format, GL_UNSIGNED_BYTE}, 255.0};
    case PixelType::Byte: return {{pick({GL_R8_SNORM, GL_RG8_SNORM, GL_RGB8_SNORM, GL_RGBA8_SNORM}), format, GL_BYTE}, 127.0};
    case PixelType::UShort: return {{pick({GL_R16, GL_RG16, GL_RGB16, GL_RGBA16}), format, GL_UNSIGNED_SHORT}, 65535.0};
    case PixelType::Short: return {{pick({GL_R16_SNORM, GL_RG16_SNORM, GL_RGB16_SNORM, GL_RGBA16_SNORM}), format, GL_SHORT}, 32767.0};
    // Three float channels are kept in RGBA, which image programs can draw into (displacement fields).
    case PixelType::Float: return {{pick({GL_R32F, GL_RG32F, GL_RGBA32F, GL_RGBA32F}), format, GL_FLOAT}, 1.0};
    case PixelType::Int:
    case PixelType::UInt: break;
    }
    // GL_FLOAT describes the converted elements, not the image's own memory, so callers must check
    // asFloat before they pass a data pointer with this format.
    return {{pick({GL_R32F, GL_RG32F, GL_RGB32F, GL_RGBA32F}), format, GL_FLOAT}, 1.0, true};
}

bool operator==(GL::Texture::Format const& a, GL::Texture::Format const& b)
{
    return a.internalFormat == b.internalFormat && a.format == b.format && a.type == b.type;
}

/// The elements of the voxels in `box` as floats, tightly packed.
std::vector<float> floatElements(MemImage const& image, Eigen::AlignedBox3i const& box)
{
    Eigen::Vector3i const dims = image.dimensions();
    std::size_t const channels = std::size_t(image.channels());
    std::vector<float> converted;
    // The box includes both corners while sizes() is max - min, so each axis needs one more: x
    // from 2 to 5 is four voxels, not three.
    converted.reserve((box.sizes() + Eigen::Vector3i::Ones()).cast<std::size_t>().prod() * channels);
    for (int z = box.min().z(); z <= box.max().z(); ++z)
        for (int y = box.min().y(); y <= box.max().y(); ++y)
        {
            // First element of the row in the whole frame, x running fastest. With 2 channels and
            // 10 x 5 voxels per slice, row y = 1, z = 1 starts at 2 * 10 * (1 + 5 * 1) = 120.
            std::size_t const row = channels * (std::size_t(dims.x()) * (std::size_t(y) + std::size_t(dims.y()) * std::size_t(z)));
            for (std::size_t i = row + channels * std::size_t(box.min().x()); i < row + channels * std::size_t(box.max().x() + 1); ++i)
                converted.push_back(float(image.valueAsDouble(i)));
        }
    return converted;
}

// Inclusive corners, as the changed boxes have them: 10 voxels along an axis give 0 to 9.
Eigen::AlignedBox3i wholeFrame(MemImage const& image)
{
    return {Eigen::Vector3i::Zero(), image.dimensions() - Eigen::Vector3i::Ones()};
}

/// Uploads the voxels of `changed` (clipped to the frame) into the texture that holds the rest of the frame.
Utils::Expected<void> uploadChangedPart(ImageGpuCopy& copy, MemImage const& memory, TexelFormat const& texels, Eigen::AlignedBox3i const& changed)
{
    // An empty box has no first voxel, so leave before any address is computed from it.
    if (changed.isEmpty())
        return {};
    Eigen::Vector3i const size = changed.sizes() + Eigen::Vector3i::Ones();
    if (texels.asFloat)
    {
        std::vector<float> const converted = floatElements(memory, changed);
        return copy.values.uploadPart(changed.min(), size, texels.format, converted.data());
    }
    Eigen::Vector3i const dims = memory.dimensions();
    Eigen::Vector3i const first = changed.min();
    std::size_t const firstElement =
        std::size_t(memory.channels()) * (std::size_t(first.x()) + std::size_t(dims.x()) * (std::size_t(first.y()) + std::size_t(dims.y()) * std::size_t(first.z())));
    // The pointer starts at the first changed voxel, but the memory keeps the strides of the whole
    // frame. The frame's x and y dimensions go along so that the upload can step to the next row
    // and slice; converted floats are packed and need neither.
    auto const* const data = static_cast<std::uint8_t const*>(memory.data()) + firstElement * pixelTypeSize(memory.type());
    return copy.values.uploadPart(first, size, texels.format, data, dims.x(), dims.y());
}

Utils::Expected<void> uploadValues(SharedImage& image, std::unique_ptr<SharedImage::GlCopy>& slot)
{
    if (!GL::functions())
        return Utils::makeUnexpected("No OpenGL context is current");
    // Null for an empty slot as well as for a copy of another type; either way a new ImageGpuCopy
    // takes over the slot below.
    auto* copy = dynamic_cast<ImageGpuCopy*>(slot.get());
    if (copy && copy->values.isUsableHere() && image.glRevision() == image.memRevision())
        return {};
    MemImage const& memory = *std::as_const(image).mem();
    if (memory.channels() < 1 || memory.channels() > 4)
        return Utils::makeUnexpected("Images of more than 4 channels cannot be uploaded");
    TexelFormat const texels = texelFormat(memory);
    ImageDescriptor const& descriptor = memory.descriptor();
    // Combines texel to stored value (texelScale) with stored to original value (divide by scale,
    // subtract shift). A UByte of 200 with scale 2 and shift 10 means 90: valueScale is 127.5, and
    // 200 / 255 * 127.5 - 10 = 90.
    double const valueScale = texels.texelScale / descriptor.scale();
    double const valueOffset = -descriptor.shift();
    Eigen::AlignedBox3i const changed = image.changedSinceGlCopy().intersection(wholeFrame(memory));
    // Writing only a part is valid only while the rest of the texture still holds under the same
    // size, format and scaling. Ranges must exist too, since they are updated rather than rebuilt.
    // A change that covers the whole frame takes the full upload.
    bool const inPlace = copy && copy->values.isUsableHere() && copy->ranges && copy->values.size() == memory.dimensions() &&
                         copy->valueFormat == texels.format && copy->valueScale == valueScale && copy->valueOffset == valueOffset &&
                         !changed.contains(wholeFrame(memory));
    if (inPlace)
    {
        if (Utils::Expected<void> stored = uploadChangedPart(*copy, memory, texels, changed); !stored)
            return stored;
        // Extended rather than replaced: several uploads can pass before blockMaxima() is asked
        // for, and it must then refresh the blocks of all of them.
        copy->changedBlocks.extend(copy->ranges->update(memory, changed));
    }
    else
    {
        if (!copy)
        {
            slot = std::make_unique<ImageGpuCopy>();
            copy = static_cast<ImageGpuCopy*>(slot.get());
        }
        // Cleared before the upload, so that a failure leaves no ranges behind and the next
        // attempt cannot take the in-place path over a half-made texture.
        copy->blockMaximaCurrent = false;
        copy->ranges.reset();
        std::vector<float> const converted = texels.asFloat ? floatElements(memory, wholeFrame(memory)) : std::vector<float>();
        if (Utils::Expected<void> stored =
                copy->values.upload(memory.dimensions(), texels.format, texels.asFloat ? static_cast<void const*>(converted.data()) : memory.data());
            !stored)
            return stored;
        copy->valueFormat = texels.format;
        copy->valueScale = valueScale;
        copy->valueOffset = valueOffset;
        copy->ranges = std::make_unique<BlockRanges>(memory);
        copy->changedBlocks.setEmpty();
    }
    // Read after either path, since a partial change can move the extremes too. The ranges are in
    // stored values and are converted for the window.
    auto const [low, high] = copy->ranges->storedRange();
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

// values() has to run first: it brings the ranges up to date and either adds to changedBlocks or,
// after a full upload, marks the maxima as outdated.
Utils::Expected<ImageGpuCopy*> blockMaxima(SharedImage& image)
{
    Utils::Expected<ImageGpuCopy*> copy = values(image);
    if (!copy)
        return copy;
    ImageGpuCopy& gpu = **copy;
    if (gpu.blockMaximaCurrent && gpu.changedBlocks.isEmpty())
        return copy;
    MemImage const& memory = *std::as_const(image).mem();
    if (memory.channels() != 1)
        return Utils::makeUnexpected("Block maxima are made for single-channel images only");
    GL::Texture::Format const format{GL_R32F, GL_RED, GL_FLOAT};
    BlockRanges const& ranges = *gpu.ranges;
    if (gpu.blockMaximaCurrent && gpu.blockMaxima.isUsableHere())
    {
        // Only the blocks that changed, and those whose sampling reaches into them.
        Eigen::AlignedBox3i const stale = ranges.samplingMaximaDependingOn(gpu.changedBlocks);
        std::vector<float> const maxima = ranges.samplingMaxima(memory.descriptor(), stale);
        if (Utils::Expected<void> stored = gpu.blockMaxima.uploadPart(stale.min(), stale.sizes() + Eigen::Vector3i::Ones(), format, maxima.data());
            !stored)
            return Utils::makeUnexpected(stored.error());
    }
    else
    {
        gpu.blockMaximaCurrent = false;
        std::vector<float> const maxima = ranges.samplingMaxima(memory.descriptor(), ranges.allBlocks());
        if (Utils::Expected<void> stored = gpu.blockMaxima.upload(ranges.blocks(), format, maxima.data()); !stored)
            return Utils::makeUnexpected(stored.error());
    }
    // Reached only after a successful upload. When a partial one fails, changedBlocks keeps its
    // blocks and the next call tries them again.
    gpu.blockMaximaCurrent = true;
    gpu.changedBlocks.setEmpty();
    return copy;
}

bool onlyBackground(SharedImage const& labels)
{
    // Stored zeros are label 0 only if the descriptor maps 0 to 0; with a shift of -3 they would
    // all mean label 3. This cheap test also comes before the one on the voxels.
    return labels.descriptor().storageToOriginal(0.0) == 0.0 && labels.isAllZero();
}

std::array<std::uint8_t, 256 * 4> lookupTable(LabelDataComponent const* labels, bool in3d)
{
    static std::vector<std::array<double, 3>> const fallback = Math::generateUniqueColors(255, false);
    // Zero-initialised, and the loop starts at 1, so label 0 stays fully transparent.
    std::array<std::uint8_t, 256 * 4> table{};
    // Clamps before scaling, so components outside 0 to 1 cannot wrap around in the byte; 0.5
    // becomes 127.5 and rounds to 128.
    auto const byte = [](double value) { return std::uint8_t(std::lround(std::clamp(value, 0.0, 1.0) * 255.0)); };
    for (int value = 1; value < 256; ++value)
    {
        Eigen::Vector4d colour(fallback[std::size_t(value - 1)][0], fallback[std::size_t(value - 1)][1],
                               fallback[std::size_t(value - 1)][2], 1.0);
        if (labels && labels->hasLabel(value))
        {
            LabelDataComponent::LabelConfig const config = *labels->labelConfig(value);
            colour = config.color;
            // Only the opacity is cleared; a hidden label keeps its RGB in the table.
            if (!(in3d ? config.visible3d : config.visible2d))
                colour.w() = 0.0;
        }
        for (int i = 0; i < 4; ++i)
            table[std::size_t(value) * 4 + std::size_t(i)] = byte(colour[i]);
    }
    return table;
}

Utils::Expected<void> LookupTableTexture::hold(std::array<std::uint8_t, 256 * 4> const& table)
{
    // m_table is set only after an upload succeeded, so a match also guarantees that m_texture
    // exists.
    if (m_table == table && m_texture->isUsableHere())
        return {};
    // Forgets the old table first: if the upload fails, no later call can mistake the new,
    // unfilled texture for a current one.
    m_table.reset();
    m_texture = std::make_unique<GL::Texture>(GL::Texture::Dimension::One);
    if (Utils::Expected<void> uploaded = m_texture->upload({256, 1, 1}, {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE}, table.data()); !uploaded)
        return uploaded;
    m_table = table;
    return {};
}

void LookupTableTexture::bind(int unit) const
{
    if (m_texture)
        m_texture->bind(unit);
}

}    // namespace ImageTextures

}    // namespace Ombrelix
