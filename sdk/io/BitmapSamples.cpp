#include "sdk/io/BitmapSamples.h"

#include "sdk/core/RegularFile.h"
#include "sdk/io/TiffSamples.h"

#include <fmt/core.h>

#include <limits>
#include <vector>

#include <unistd.h>

namespace Ombrelix::IO {

namespace {

// --- BMP ---

std::uint32_t bmpValue(unsigned char const* bytes, std::size_t width)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i)
        value |= std::uint32_t(bytes[i]) << (8 * i);
    return value;
}

/// 32-bit BMP files: each pixel B, G, R and a byte that holds nothing (without bit fields, or with the bit fields of
/// that order) or alpha (bit fields with an alpha mask, in headers that have one), rows bottom-up unless the height is
/// negative. The rows were checked to lie inside the file with the file's length.
class Bmp32Samples final : public BitmapSamples
{
public:
    static Utils::Expected<std::unique_ptr<BitmapSamples>> open(std::string const& path)
    {
        auto file = Filesystem::RegularFile::open(path);
        if (!file)
            return Utils::makeUnexpected(file.error());
        // The file header, the info header up to its colour masks (red, green, blue, alpha).
        unsigned char header[70] = {};
        ssize_t const got = ::pread(file->descriptor(), header, sizeof header, 0);
        if (got < 34 || header[0] != 'B' || header[1] != 'M')
            return std::unique_ptr<BitmapSamples>();    // ITK's reader says why
        std::uint32_t const infoSize = bmpValue(header + 14, 4);
        auto const width = std::int32_t(bmpValue(header + 18, 4));
        auto const height = std::int32_t(bmpValue(header + 22, 4));
        std::uint32_t const bits = bmpValue(header + 28, 2);
        std::uint32_t const compression = bmpValue(header + 30, 4);
        constexpr std::uint32_t plain = 0, bitFields = 3;
        if (infoSize < 40 || bits != 32 || (compression != plain && compression != bitFields) || width <= 0 || height == 0
            || height == std::numeric_limits<std::int32_t>::min())
            return std::unique_ptr<BitmapSamples>();
        bool alpha = false;
        if (compression == bitFields)
        {
            if (got < 66)
                return Utils::makeUnexpected(std::string("the BMP file ends before its bit fields"));
            std::uint32_t const red = bmpValue(header + 54, 4), green = bmpValue(header + 58, 4), blue = bmpValue(header + 62, 4);
            if (red != 0x00FF0000u || green != 0x0000FF00u || blue != 0x000000FFu)
                return Utils::makeUnexpected(fmt::format("the BMP file's bit fields (red {:#x}, green {:#x}, blue {:#x}) are not read: only whole bytes "
                                                         "in the order blue, green, red are",
                                                         red, green, blue));
            alpha = infoSize >= 56 && got >= 70 && bmpValue(header + 66, 4) == 0xFF000000u;
        }
        RasterHeader layout;
        layout.size = {std::size_t(width), std::size_t(height < 0 ? -std::int64_t(height) : height), 1};
        layout.channels = alpha ? 4 : 3;
        layout.pixelType = PixelType::UByte;
        return std::unique_ptr<BitmapSamples>(new Bmp32Samples(std::move(*file), bmpValue(header + 10, 4), height < 0, layout));
    }

    std::uint64_t workingBytes() const override { return layout().size[0] * 4; }

    Utils::Expected<void> read(void* buffer) const override
    {
        std::size_t const width = layout().size[0];
        std::size_t const height = layout().size[1];
        std::size_t const channels = std::size_t(layout().channels);
        std::vector<unsigned char> row(width * 4);
        auto* out = static_cast<unsigned char*>(buffer);
        for (std::size_t stored = 0; stored < height; ++stored)
        {
            off_t const offset = off_t(m_offset + stored * row.size());
            if (::pread(m_file.descriptor(), row.data(), row.size(), offset) != ssize_t(row.size()))
                return Utils::makeUnexpected(std::string("the file ends before its pixels do"));
            unsigned char* to = out + (m_topDown ? stored : height - 1 - stored) * width * channels;
            for (std::size_t x = 0; x < width; ++x, to += channels)
            {
                to[0] = row[4 * x + 2];
                to[1] = row[4 * x + 1];
                to[2] = row[4 * x];
                if (channels == 4)
                    to[3] = row[4 * x + 3];
            }
        }
        return {};
    }

private:
    Bmp32Samples(Filesystem::RegularFile file, std::uint64_t offset, bool topDown, RasterHeader const& layout)
        : BitmapSamples(layout), m_file(std::move(file)), m_offset(offset), m_topDown(topDown)
    {
    }

    Filesystem::RegularFile m_file;
    std::uint64_t m_offset;
    bool m_topDown;
};

}    // namespace

Utils::Expected<std::unique_ptr<BitmapSamples>> BitmapSamples::open(RasterFileFormat format, std::string const& path)
{
    switch (format)
    {
    case RasterFileFormat::Tiff: return openTiffSamples(path);
    case RasterFileFormat::Bmp: return Bmp32Samples::open(path);
    default: return std::unique_ptr<BitmapSamples>();
    }
}

}    // namespace Ombrelix::IO
