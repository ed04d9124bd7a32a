#include "sdk/io/BitmapSamples.h"

#include "sdk/core/RegularFile.h"

#include <fmt/core.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include <unistd.h>

namespace Ombrelix::IO {

namespace {

// --- TIFF ---

/// The fields of one TIFF directory that say how its samples are laid out.
struct TiffPage
{
    std::uint32_t width = 0;
    std::uint32_t length = 0;
    std::uint16_t samples = 1;
    std::uint16_t bits = 1;
    std::uint16_t format = SAMPLEFORMAT_UINT;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint16_t photometric = 0;
    bool tiled = false;

    bool sameSamples(TiffPage const& other) const
    {
        return width == other.width && length == other.length && samples == other.samples && bits == other.bits && format == other.format;
    }
};

std::optional<TiffPage> currentPage(TIFF* tiff)
{
    TiffPage page;
    if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &page.width) || !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &page.length)
        || !TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &page.photometric))
        return std::nullopt;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &page.samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &page.bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &page.format);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &page.planar);
    page.tiled = TIFFIsTiled(tiff) != 0;
    return page;
}

std::optional<PixelType> samplePixelType(TiffPage const& page)
{
    bool const isSigned = page.format == SAMPLEFORMAT_INT;
    if (page.format != SAMPLEFORMAT_UINT && page.format != SAMPLEFORMAT_INT && page.format != SAMPLEFORMAT_IEEEFP)
        return std::nullopt;
    if (page.format == SAMPLEFORMAT_IEEEFP)
        return page.bits == 32 ? std::optional(PixelType::Float) : std::nullopt;
    switch (page.bits)
    {
    case 8: return isSigned ? PixelType::Byte : PixelType::UByte;
    case 16: return isSigned ? PixelType::Short : PixelType::UShort;
    case 32: return isSigned ? PixelType::Int : PixelType::UInt;
    default: return std::nullopt;
    }
}

/// Whether ITK's reader would deliver other values or channels than the page holds, and this reader takes it.
bool readHere(TiffPage const& page)
{
    bool const grey = page.photometric == PHOTOMETRIC_MINISBLACK && page.samples >= 1 && page.samples <= 4;
    bool const rgb = page.photometric == PHOTOMETRIC_RGB && page.samples >= 3 && page.samples <= 4;
    if ((!grey && !rgb) || !samplePixelType(page))
        return false;
    bool const integers32 = page.bits == 32 && page.format != SAMPLEFORMAT_IEEEFP;
    return page.tiled || page.planar == PLANARCONFIG_SEPARATE || integers32;
}

/// The size of a pixel in mm, from the resolution of the current page in pixels an inch or a centimetre, as ITK's
/// reader gives it: 1 where the page has no such resolution.
std::array<double, 3> pixelSpacing(TIFF* tiff)
{
    std::uint16_t unit = RESUNIT_NONE;
    float x = 0.0f, y = 0.0f;
    std::array<double, 3> spacing{1.0, 1.0, 1.0};
    if (!TIFFGetField(tiff, TIFFTAG_RESOLUTIONUNIT, &unit) || !TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x) || !TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y)
        || !(x > 0.0f) || !(y > 0.0f))
        return spacing;
    double const millimetres = unit == RESUNIT_INCH ? 25.4 : unit == RESUNIT_CENTIMETER ? 10.0 : 0.0;
    if (millimetres > 0.0)
    {
        spacing[0] = millimetres / double(x);
        spacing[1] = millimetres / double(y);
    }
    return spacing;
}

int keepFirstTiffError(TIFF*, void* errors, char const* module, char const* format, va_list arguments)
{
    auto& first = *static_cast<std::string*>(errors);
    if (first.empty())
    {
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        first = module ? fmt::format("{}: {}", module, text) : std::string(text);
    }
    return 1;
}

int ignoreTiffWarning(TIFF*, void*, char const*, char const*, va_list)
{
    return 1;
}

class TiffSamples final : public BitmapSamples
{
public:
    using Handle = std::unique_ptr<TIFF, decltype(&TIFFClose)>;

    static Utils::Expected<std::unique_ptr<BitmapSamples>> open(std::string const& path)
    {
        auto errors = std::make_unique<std::string>();
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        TIFFOpenOptionsSetErrorHandlerExtR(options, keepFirstTiffError, errors.get());
        TIFFOpenOptionsSetWarningHandlerExtR(options, ignoreTiffWarning, nullptr);
        Handle tiff(TIFFOpenExt(path.c_str(), "r", options), &TIFFClose);
        TIFFOpenOptionsFree(options);
        if (!tiff)
            return std::unique_ptr<BitmapSamples>();    // ITK's reader says why
        std::optional<TiffPage> const first = currentPage(tiff.get());
        if (!first || !readHere(*first))
            return std::unique_ptr<BitmapSamples>();

        RasterHeader layout;
        layout.spacing = pixelSpacing(tiff.get());
        std::size_t pages = 1;
        for (; TIFFReadDirectory(tiff.get()); ++pages)
        {
            std::optional<TiffPage> const page = currentPage(tiff.get());
            if (!page || !page->sameSamples(*first))
                return Utils::makeUnexpected(fmt::format("page {} of the TIFF file differs in size or samples from the first", pages + 1));
        }
        if (!errors->empty())
            return Utils::makeUnexpected(fmt::format("the TIFF library failed on it: {}", *errors));

        layout.size = {first->width, first->length, pages};
        layout.channels = first->samples;
        layout.pixelType = *samplePixelType(*first);
        return std::unique_ptr<BitmapSamples>(new TiffSamples(std::move(tiff), std::move(errors), layout));
    }

    std::uint64_t workingBytes() const override
    {
        // The largest strip or tile of any page, as libtiff decodes it.
        std::uint64_t largest = 0;
        for (std::size_t page = 0; page < layout().size[2]; ++page)
            if (TIFFSetDirectory(m_tiff.get(), tdir_t(page)))
                largest = std::max<std::uint64_t>(largest, std::uint64_t(TIFFIsTiled(m_tiff.get()) ? TIFFTileSize64(m_tiff.get()) : TIFFStripSize64(m_tiff.get())));
        return largest;
    }

    Utils::Expected<void> read(void* buffer) const override
    {
        auto* out = static_cast<unsigned char*>(buffer);
        std::size_t const sliceBytes = layout().frameBytes() / layout().size[2];
        for (std::size_t page = 0; page < layout().size[2]; ++page)
        {
            if (!TIFFSetDirectory(m_tiff.get(), tdir_t(page)))
                return failed();
            if (auto read = readPage(out + page * sliceBytes); !read)
                return read;
        }
        return {};
    }

private:
    TiffSamples(Handle tiff, std::unique_ptr<std::string> errors, RasterHeader const& layout)
        : BitmapSamples(layout), m_tiff(std::move(tiff)), m_errors(std::move(errors))
    {
    }

    Utils::Unexpected<std::string> failed() const
    {
        return Utils::makeUnexpected(fmt::format("the TIFF library failed on it: {}", m_errors->empty() ? std::string("no reason given") : *m_errors));
    }

    /// Reads the strips or tiles of the current page into its slice: a chunk of `chunkWidth` x `chunkLength` pixels
    /// of all samples (contiguous) or of one (separate), copied into its place.
    Utils::Expected<void> readPage(unsigned char* slice) const
    {
        TIFF* tiff = m_tiff.get();
        std::optional<TiffPage> const page = currentPage(tiff);
        if (!page)
            return failed();
        std::size_t const sampleBytes = pixelTypeSize(layout().pixelType);
        std::size_t const pixelBytes = sampleBytes * page->samples;
        bool const separate = page->planar == PLANARCONFIG_SEPARATE;
        std::size_t const chunkPixelBytes = separate ? sampleBytes : pixelBytes;
        std::uint16_t const planes = separate ? page->samples : 1;

        std::uint32_t chunkWidth = page->width;
        std::uint32_t chunkLength = 0;
        if (page->tiled)
        {
            TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &chunkWidth);
            TIFFGetField(tiff, TIFFTAG_TILELENGTH, &chunkLength);
        }
        else
        {
            TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &chunkLength);
            chunkLength = std::min(chunkLength, page->length);
        }
        if (chunkWidth == 0 || chunkLength == 0)
            return Utils::makeUnexpected(std::string("the TIFF file gives its tiles or strips no size"));
        std::vector<unsigned char> chunk(std::size_t(chunkWidth) * chunkLength * chunkPixelBytes);

        for (std::uint16_t plane = 0; plane < planes; ++plane)
            for (std::uint32_t y0 = 0; y0 < page->length; y0 += chunkLength)
                for (std::uint32_t x0 = 0; x0 < page->width; x0 += chunkWidth)
                {
                    std::uint32_t const rows = std::min(chunkLength, page->length - y0);
                    std::uint32_t const columns = std::min(chunkWidth, page->width - x0);
                    // A strip holds only the rows it has (the last one fewer); a tile is always whole.
                    tmsize_t const wanted = page->tiled ? tmsize_t(chunk.size()) : tmsize_t(std::size_t(rows) * chunkWidth * chunkPixelBytes);
                    tmsize_t const got = page->tiled ? TIFFReadEncodedTile(tiff, TIFFComputeTile(tiff, x0, y0, 0, plane), chunk.data(), wanted)
                                                     : TIFFReadEncodedStrip(tiff, TIFFComputeStrip(tiff, y0, plane), chunk.data(), wanted);
                    if (got != wanted)
                        return failed();
                    for (std::uint32_t row = 0; row < rows; ++row)
                    {
                        unsigned char const* from = chunk.data() + std::size_t(row) * chunkWidth * chunkPixelBytes;
                        unsigned char* to = slice + (std::size_t(y0 + row) * page->width + x0) * pixelBytes + plane * sampleBytes;
                        if (!separate)
                            std::memcpy(to, from, std::size_t(columns) * pixelBytes);
                        else
                            for (std::uint32_t column = 0; column < columns; ++column)
                                std::memcpy(to + column * pixelBytes, from + column * sampleBytes, sampleBytes);
                    }
                }
        return {};
    }

    Handle m_tiff;
    std::unique_ptr<std::string> m_errors;
};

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
    case RasterFileFormat::Tiff: return TiffSamples::open(path);
    case RasterFileFormat::Bmp: return Bmp32Samples::open(path);
    default: return std::unique_ptr<BitmapSamples>();
    }
}

}    // namespace Ombrelix::IO
