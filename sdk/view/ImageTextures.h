#pragma once

#include "sdk/core/Expected.h"
#include "sdk/gl/Texture.h"
#include "sdk/image/BlockRanges.h"
#include "sdk/image/SharedImage.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

namespace Ombrelix {

class LabelDataComponent;

/// What the views keep on the GPU of one frame: its values as a filterable texture, which `SharedImage::syncGl`
/// brings up to date (only the changed part when the frame was told which voxels changed). Label maps use the same
/// texture without filtering: integers of up to 24 bits come back exactly from it.
class ImageGpuCopy : public SharedImage::GlCopy
{
public:
    GL::Texture values{GL::Texture::Dimension::Three};
    /// original value = texel * valueScale + valueOffset (texels as the shader reads them).
    double valueScale = 1.0;
    double valueOffset = 0.0;
    GL::Texture::Format valueFormat{0, 0, 0};
    /// Smallest and largest original value over all channels: the window shown while none is set.
    double minimum = 0.0;
    double maximum = 0.0;
    /// Per block of `ImageTextures::blockSize` cubed voxels, the largest original value that linear or nearest
    /// sampling at a point inside the block can read (the block and the next voxel along each axis), so that a ray
    /// caster can leap over blocks that show nothing. Made on request (`ImageTextures::blockMaxima`).
    GL::Texture blockMaxima{GL::Texture::Dimension::Three};
    bool blockMaximaCurrent = false;
    /// Value ranges per block of the frame as uploaded, from which `minimum`, `maximum` and the block maxima come.
    std::unique_ptr<BlockRanges> ranges;
    /// Blocks whose values changed since `blockMaxima` was made: their maxima and their neighbours' are out of date.
    Eigen::AlignedBox3i changedBlocks;
};

namespace ImageTextures {

/// The frame's values on the GPU of the current context, uploaded when missing or outdated (through `syncGl`).
Utils::Expected<ImageGpuCopy*> values(SharedImage& image);

/// Voxels along each side of a block of `ImageGpuCopy::blockMaxima`.
constexpr int blockSize = BlockRanges::size;

/// The frame's values with their block maxima on the GPU of the current context; single-channel frames only.
Utils::Expected<ImageGpuCopy*> blockMaxima(SharedImage& image);

/// Whether every voxel of a label map is label 0, which shows nothing: views skip it and keep no GPU copy of it.
bool onlyBackground(SharedImage const& labels);

/// Colour and opacity of every label value 0 to 255 (RGBA bytes): the component's colour and opacity for labels it
/// shows in 2D (or in 3D), nothing for labels it hides and for 0; labels it does not know get distinct colours.
std::array<std::uint8_t, 256 * 4> lookupTable(LabelDataComponent const* labels, bool in3d);

/// A lookup table in a 1D texture of one context, uploaded only when the table changes, and then into a new
/// texture: new contents for a texture that passes drawn but not finished yet still read (textures stay bound from
/// one frame to the next) make a software rasteriser such as llvmpipe finish those passes first, while the window's
/// thread waits.
class LookupTableTexture
{
public:
    /// Makes the texture hold `table` in the current context.
    Utils::Expected<void> hold(std::array<std::uint8_t, 256 * 4> const& table);
    /// Binds the texture to a texture unit of the current context (nothing before a table was held).
    void bind(int unit) const;

private:
    std::unique_ptr<GL::Texture> m_texture;
    std::optional<std::array<std::uint8_t, 256 * 4>> m_table;
};

}    // namespace ImageTextures

}    // namespace Ombrelix
