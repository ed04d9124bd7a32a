#pragma once

#include "sdk/core/Expected.h"
#include "sdk/io/RasterFile.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Ombrelix::IO {

/// Bitmap files whose samples ITK's readers deliver with other values or channels than the files hold, read here
/// with the values and channels that tifffile and PIL give:
/// - TIFF images of grey (MinIsBlack) or RGB samples, 8, 16 or 32 bits each (unsigned, signed or, at 32 bits, float),
///   that are tiled, planar-separate or of 32-bit integers: ITK reads the first two through libtiff's RGBA interface
///   (8 bits a sample, the high byte of wider ones, and an alpha channel added) and leaves 32-bit integers 0. Read
///   through libtiff strip by strip or tile by tile, every sample a channel, one directory a slice.
/// - BMP files of 32 bits a pixel (B, G, R and an unused byte), which ITK's reader hands over as [X, R, G, B]: read as
///   R, G, B, or R, G, B, A where bit fields name the fourth byte alpha; bit fields of another layout are refused.
/// Every other file is left to ITK's readers.
class BitmapSamples
{
public:
    /// The reader of the file at `path` where it is one of those above; null for any other file. Fails where the
    /// file is one of them but cannot be read (pages of different layouts, a library error).
    static Utils::Expected<std::unique_ptr<BitmapSamples>> open(RasterFileFormat format, std::string const& path);
    virtual ~BitmapSamples() = default;

    /// Size (width, height, slices), channels and pixel type of what `read` gives.
    RasterHeader const& layout() const { return m_layout; }
    /// What reading holds besides the image (a strip or a tile of the file).
    virtual std::uint64_t workingBytes() const = 0;
    /// Reads every slice into `buffer`, which holds the whole image: x fastest, channels side by side.
    virtual Utils::Expected<void> read(void* buffer) const = 0;

protected:
    explicit BitmapSamples(RasterHeader layout) : m_layout(std::move(layout)) {}

private:
    RasterHeader m_layout;
};

}    // namespace Ombrelix::IO
