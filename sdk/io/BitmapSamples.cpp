#include "sdk/io/BitmapSamples.h"

#include "sdk/core/RegularFile.h"
#include "sdk/io/BitmapLayoutCheck.h"
#include "sdk/io/BitmapStreamCheck.h"
#include "sdk/io/Hdf5Voxels.h"
#include "sdk/io/TiffSamples.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace Ombrelix::IO {

namespace {

// --- BMP ---

/// Uncompressed BMP files of every header version (ITK's reader takes the 40-byte header alone, and took an OS/2 1.x
/// one for a Windows one): 24 bits B, G, R; 32 bits B, G, R and a byte that holds nothing (without bit fields, or
/// with the bit fields of that order) or alpha (an alpha mask in headers that have one); 8 bits palette indices, read
/// as one grey channel where the palette is the grey ramp and as the palette's colours otherwise, as PIL reads them.
/// Rows bottom-up unless the height is negative. The rows were checked to lie inside the file with the file's length.
class BmpSamples final : public BitmapSamples
{
public:
    static Utils::Expected<std::unique_ptr<BitmapSamples>> open(std::string const& path)
    {
        auto read = readBmpHeader(path);
        if (!read)
            return Utils::makeUnexpected(read.error());
        if (!*read)
            return std::unique_ptr<BitmapSamples>();    // ITK's reader says why
        BmpHeader const& header = **read;
        constexpr std::uint32_t plain = 0, bitFields = 3;
        bool const masked = header.compression == bitFields && header.infoSize != 64;
        std::uint32_t const bits = header.bitsPerPixel;
        // RLE data goes to ITK's reader; the layout check has refused other depths and the length check other codes.
        if ((header.compression != plain && !masked) || (bits != 8 && bits != 24 && bits != 32))
            return std::unique_ptr<BitmapSamples>();
        if (header.width <= 0 || header.height == 0)
            return Utils::makeUnexpected(fmt::format("the BMP header gives the image a size of {} x {}", header.width, header.height));
        bool alpha = false;
        if (masked)
        {
            auto const& masks = header.masks;
            if (bits != 32)
                return Utils::makeUnexpected(fmt::format("the BMP file gives bit fields to pixels of {} bits, which is not read: bit fields are read with 32 bits "
                                                         "a pixel",
                                                         bits));
            if (masks[0] != 0x00FF0000u || masks[1] != 0x0000FF00u || masks[2] != 0x000000FFu)
                return Utils::makeUnexpected(fmt::format("the BMP file's bit fields (red {:#x}, green {:#x}, blue {:#x}) are not read: only whole bytes "
                                                         "in the order blue, green, red are",
                                                         masks[0], masks[1], masks[2]));
            alpha = masks[3] == 0xFF000000u;
        }
        auto file = Filesystem::RegularFile::open(path);
        if (!file)
            return Utils::makeUnexpected(file.error());
        std::vector<std::array<unsigned char, 3>> palette;
        bool const grey = bits == 8 && hasGreyPalette(path);
        if (bits == 8 && !grey)
        {
            std::size_t const colours = bmpPaletteColours(header);
            std::vector<unsigned char> entries(colours * header.paletteEntryBytes());
            if (::pread(file->descriptor(), entries.data(), entries.size(), off_t(14 + header.infoSize)) != ssize_t(entries.size()))
                return Utils::makeUnexpected(std::string("the BMP file ends inside its palette"));
            // Entries are B, G, R (and a byte unused); indices past the palette are black.
            palette.assign(256, {0, 0, 0});
            for (std::size_t entry = 0; entry < colours; ++entry)
                for (std::size_t colour = 0; colour < 3; ++colour)
                    palette[entry][colour] = entries[entry * header.paletteEntryBytes() + 2 - colour];
        }
        RasterHeader layout;
        layout.size = {std::size_t(header.width), std::size_t(header.rows()), 1};
        layout.channels = grey ? 1 : alpha ? 4 : 3;
        layout.pixelType = PixelType::UByte;
        return std::unique_ptr<BitmapSamples>(new BmpSamples(std::move(*file), header, std::move(palette), layout));
    }

    std::uint64_t workingBytes() const override { return m_header.stride(); }

    Utils::Expected<void> read(void* buffer) const override
    {
        std::size_t const width = layout().size[0];
        std::size_t const height = layout().size[1];
        std::size_t const channels = std::size_t(layout().channels);
        std::size_t const pixelBytes = m_header.bitsPerPixel / 8;
        std::vector<unsigned char> row(std::size_t(m_header.stride()));
        auto* out = static_cast<unsigned char*>(buffer);
        bool const topDown = m_header.height < 0;
        for (std::size_t stored = 0; stored < height; ++stored)
        {
            off_t const offset = off_t(m_header.pixelOffset + stored * row.size());
            if (::pread(m_file.descriptor(), row.data(), row.size(), offset) != ssize_t(row.size()))
                return Utils::makeUnexpected(std::string("the file ends before its pixels do"));
            unsigned char* to = out + (topDown ? stored : height - 1 - stored) * width * channels;
            for (std::size_t x = 0; x < width; ++x, to += channels)
            {
                unsigned char const* pixel = row.data() + pixelBytes * x;
                if (channels == 1)
                    to[0] = pixel[0];
                else if (!m_palette.empty())
                    std::memcpy(to, m_palette[pixel[0]].data(), 3);
                else
                {
                    to[0] = pixel[2];
                    to[1] = pixel[1];
                    to[2] = pixel[0];
                    if (channels == 4)
                        to[3] = pixel[3];
                }
            }
        }
        return {};
    }

private:
    BmpSamples(Filesystem::RegularFile file, BmpHeader const& header, std::vector<std::array<unsigned char, 3>> palette, RasterHeader const& layout)
        : BitmapSamples(layout), m_file(std::move(file)), m_header(header), m_palette(std::move(palette))
    {
    }

    Filesystem::RegularFile m_file;
    BmpHeader m_header;
    /// The colours of an 8-bit file's indices (R, G, B), empty where they are grey values.
    std::vector<std::array<unsigned char, 3>> m_palette;
};

}    // namespace

std::string inksNote(int channels)
{
    return fmt::format("its {} channels are the inks the file stores (CMYK), not RGB", channels);
}

Utils::Expected<std::unique_ptr<BitmapSamples>> BitmapSamples::open(RasterFileFormat format, std::string const& path)
{
    switch (format)
    {
    case RasterFileFormat::Tiff: return openTiffSamples(path);
    case RasterFileFormat::Bmp: return BmpSamples::open(path);
    case RasterFileFormat::Png: return openPngSamples(path);
    case RasterFileFormat::Jpeg: return openJpegCmykSamples(path);
    case RasterFileFormat::Hdf5: return openBigEndianHdf5(path);
    default: return std::unique_ptr<BitmapSamples>();
    }
}

}    // namespace Ombrelix::IO
