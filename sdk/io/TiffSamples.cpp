#include "sdk/io/TiffSamples.h"
#include "sdk/io/TiffSeries.h"

#include <fmt/core.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace Ombrelix::IO {

namespace {

/// The tags of one TIFF directory that decide what it holds and how it is read.
struct TiffPage
{
    std::size_t number = 1;    ///< the page's place in the file, counted from 1, as messages name pages
    std::uint32_t width = 0;
    std::uint32_t length = 0;
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    std::uint16_t samples = 1;
    std::uint16_t bits = 1;
    std::uint16_t format = SAMPLEFORMAT_UINT;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint16_t compression = COMPRESSION_NONE;
    std::array<std::uint16_t, 2> subsampling{2, 2};    ///< YCbCrSubSampling, 2 x 2 where the page does not give it
    bool tiled = false;
    /// A tile, or the width of the page and its rows a strip.
    std::uint32_t chunkWidth = 0;
    std::uint32_t chunkLength = 0;

    bool separate() const { return planar == PLANARCONFIG_SEPARATE && samples > 1; }
    /// JPEG-compressed YCbCr pages are decoded to RGB by libtiff's JPEG codec, as JPEG readers give them.
    bool jpegYCbCr() const { return photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG; }
    std::uint16_t chunkSamples() const { return separate() ? 1 : samples; }
    /// Bytes of one row of a strip or tile as libtiff decodes it (of one sample where the planes are separate).
    std::uint64_t chunkRowBytes() const { return (std::uint64_t(chunkWidth) * chunkSamples() * bits + 7) / 8; }
    std::uint64_t chunkBytes() const { return chunkRowBytes() * chunkLength; }
};

Utils::Expected<TiffPage> currentPage(TIFF* tiff, std::size_t number)
{
    TiffPage page;
    page.number = number;
    if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &page.width) || !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &page.length))
        return Utils::makeUnexpected(fmt::format("page {} of the TIFF file gives no size", number));
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &page.photometric))
        return Utils::makeUnexpected(fmt::format("page {} of the TIFF file has no PhotometricInterpretation", number));
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &page.samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &page.bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &page.format);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &page.planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &page.compression);
    if (page.photometric == PHOTOMETRIC_YCBCR)
        TIFFGetFieldDefaulted(tiff, TIFFTAG_YCBCRSUBSAMPLING, &page.subsampling[0], &page.subsampling[1]);
    page.tiled = TIFFIsTiled(tiff) != 0;
    if (page.tiled)
    {
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &page.chunkWidth);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &page.chunkLength);
    }
    else
    {
        page.chunkWidth = page.width;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &page.chunkLength);
        page.chunkLength = std::min(page.chunkLength, page.length);
    }
    if (page.width == 0 || page.length == 0 || page.chunkWidth == 0 || page.chunkLength == 0)
        return Utils::makeUnexpected(fmt::format("page {} of the TIFF file gives its image, tiles or strips no size", number));
    return page;
}

char const* photometricName(std::uint16_t photometric)
{
    switch (photometric)
    {
    case PHOTOMETRIC_MINISWHITE: return "min-is-white";
    case PHOTOMETRIC_MINISBLACK: return "min-is-black";
    case PHOTOMETRIC_RGB: return "RGB";
    case PHOTOMETRIC_PALETTE: return "palette";
    case PHOTOMETRIC_MASK: return "transparency mask";
    case PHOTOMETRIC_SEPARATED: return "separated, CMYK";
    case PHOTOMETRIC_YCBCR: return "YCbCr";
    case PHOTOMETRIC_CIELAB: return "CIE L*a*b*";
    case PHOTOMETRIC_ICCLAB: return "ICC L*a*b*";
    case PHOTOMETRIC_ITULAB: return "ITU L*a*b*";
    case PHOTOMETRIC_CFA: return "colour filter array";
    case PHOTOMETRIC_LOGL: return "LogL";
    case PHOTOMETRIC_LOGLUV: return "LogLuv";
    default: return "unknown";
    }
}

char const* sampleFormatName(std::uint16_t format)
{
    switch (format)
    {
    case SAMPLEFORMAT_UINT: return "unsigned integer";
    case SAMPLEFORMAT_INT: return "signed integer";
    case SAMPLEFORMAT_IEEEFP: return "floating point";
    case SAMPLEFORMAT_VOID: return "undefined";
    case SAMPLEFORMAT_COMPLEXINT: return "complex integer";
    case SAMPLEFORMAT_COMPLEXIEEEFP: return "complex floating point";
    default: return "unknown";
    }
}

/// How stored samples become channel values.
enum class SampleDecoding
{
    Copy,           ///< whole bytes of the channel type
    HalfToFloat,    ///< 16-bit floats, held as 32-bit ones with the same values
    UnpackBits,     ///< unsigned integers of fewer bits than their channel type, packed from the highest bit on
};

/// What a page is read as: the channel type and count that tifffile gives, and how the stored samples become them.
struct TiffReading
{
    PixelType pixelType = PixelType::UByte;
    int channels = 1;
    SampleDecoding decoding = SampleDecoding::Copy;
};

/// The refusal of a page by the tags and values it has, and why where the tags alone do not say.
Utils::Unexpected<std::string> notRead(TiffPage const& page, std::string const& what, std::string const& why = {})
{
    return Utils::makeUnexpected(fmt::format("page {} of the TIFF file has {}, which is not read{}", page.number, what, why.empty() ? why : " (" + why + ")"));
}

/// The channel type of the page's samples, or why they are not read.
Utils::Expected<TiffReading> sampleReading(TiffPage const& page)
{
    std::uint16_t const bits = page.bits;
    switch (page.format)
    {
    case SAMPLEFORMAT_UINT:
        if (bits == 8 || bits == 16 || bits == 32)
            return TiffReading{bits == 8 ? PixelType::UByte : bits == 16 ? PixelType::UShort : PixelType::UInt, page.samples, SampleDecoding::Copy};
        if (bits >= 1 && bits < 16)
            return TiffReading{bits < 8 ? PixelType::UByte : PixelType::UShort, page.samples, SampleDecoding::UnpackBits};
        break;
    case SAMPLEFORMAT_INT:
        if (bits == 8 || bits == 16 || bits == 32)
            return TiffReading{bits == 8 ? PixelType::Byte : bits == 16 ? PixelType::Short : PixelType::Int, page.samples, SampleDecoding::Copy};
        break;
    case SAMPLEFORMAT_IEEEFP:
        if (bits == 16 || bits == 32)
            return TiffReading{PixelType::Float, page.samples, bits == 16 ? SampleDecoding::HalfToFloat : SampleDecoding::Copy};
        break;
    default:
        return notRead(page, fmt::format("SampleFormat {} ({})", page.format, sampleFormatName(page.format)), "unsigned and signed integers and floats are");
    }
    return notRead(page, fmt::format("BitsPerSample {} with SampleFormat {} ({})", bits, page.format, sampleFormatName(page.format)),
                   "unsigned integers of 1 to 16 and of 32 bits, signed ones of 8, 16 and 32 bits and floats of 16 and 32 bits are");
}

/// What the page is read as, decided from its tags, or the tag and value that stop it from being read.
Utils::Expected<TiffReading> pageReading(TiffPage const& page)
{
    auto const photometric = fmt::format("PhotometricInterpretation {} ({})", page.photometric, photometricName(page.photometric));
    switch (page.photometric)
    {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_SEPARATED: break;
    case PHOTOMETRIC_RGB:
        if (page.samples < 3)
            return notRead(page, fmt::format("SamplesPerPixel {} with {}", page.samples, photometric), "RGB takes 3 samples or more");
        break;
    case PHOTOMETRIC_PALETTE:
        if (page.samples != 1)
            return notRead(page, fmt::format("SamplesPerPixel {} with {}", page.samples, photometric), "a palette index is 1 sample");
        break;
    case PHOTOMETRIC_YCBCR:
        if (!page.jpegYCbCr() && page.subsampling != std::array<std::uint16_t, 2>{1, 1})
            return notRead(page, fmt::format("YCbCrSubSampling {} x {} without JPEG compression", page.subsampling[0], page.subsampling[1]));
        if (page.samples != 3)
            return notRead(page, fmt::format("SamplesPerPixel {} with {}", page.samples, photometric), "YCbCr is 3 samples");
        break;
    default:
        return notRead(page, photometric, "min-is-black, min-is-white, RGB, palette, CMYK and YCbCr samples are");
    }
    if (page.compression == COMPRESSION_OJPEG || !TIFFIsCODECConfigured(page.compression))
    {
        TIFFCodec const* codec = page.compression == COMPRESSION_OJPEG ? nullptr : TIFFFindCODEC(page.compression);
        char const* name = page.compression == COMPRESSION_OJPEG ? "old-style JPEG" : codec ? codec->name : "unknown";
        return notRead(page, fmt::format("Compression {} ({})", page.compression, name));
    }
    if (page.samples > maxImageChannels)
        return notRead(page, fmt::format("SamplesPerPixel {}", page.samples), fmt::format("an image holds at most {} channels", maxImageChannels));
    return sampleReading(page);
}

/// Pages of one file become the slices of one image, so each must match the first in size and samples.
Utils::Expected<void> checkSameAsFirst(TiffPage const& page, TiffPage const& first)
{
    struct Field
    {
        char const* tag;
        std::uint32_t value;
        std::uint32_t firstValue;
    };
    for (Field const& field : {Field{"ImageWidth", page.width, first.width}, Field{"ImageLength", page.length, first.length},
                               Field{"PhotometricInterpretation", page.photometric, first.photometric},
                               Field{"SamplesPerPixel", page.samples, first.samples}, Field{"BitsPerSample", page.bits, first.bits},
                               Field{"SampleFormat", page.format, first.format}})
        if (field.value != field.firstValue)
            return Utils::makeUnexpected(fmt::format("page {} of the TIFF file has {} {} where page 1 has {}: pages of different sizes or samples are not read",
                                                     page.number, field.tag, field.value, field.firstValue));
    // JPEG-compressed YCbCr is read as RGB, other YCbCr as stored.
    if (page.jpegYCbCr() != first.jpegYCbCr())
        return Utils::makeUnexpected(fmt::format("page {} of the TIFF file has YCbCr samples with Compression {} where page 1 has {}: pages of different "
                                                 "sizes or samples are not read",
                                                 page.number, page.compression, first.compression));
    return {};
}

/// Pages after the main image that are no slices of it: reduced-resolution copies (a pyramid's levels, a preview) and
/// transparency masks, marked as such by their NewSubfileType (or the old SubfileType) or their photometric
/// interpretation. tifffile's first series holds the main image without them.
enum class SidePage
{
    None,
    ReducedResolution,
    Mask,
};

SidePage sidePage(TIFF* tiff)
{
    std::uint32_t subfileType = 0;
    std::uint16_t oldSubfileType = 0, photometric = 0;
    TIFFGetField(tiff, TIFFTAG_SUBFILETYPE, &subfileType);
    TIFFGetField(tiff, TIFFTAG_OSUBFILETYPE, &oldSubfileType);
    if ((subfileType & FILETYPE_MASK) || (TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) && photometric == PHOTOMETRIC_MASK))
        return SidePage::Mask;
    if ((subfileType & FILETYPE_REDUCEDIMAGE) || oldSubfileType == OFILETYPE_REDUCEDIMAGE)
        return SidePage::ReducedResolution;
    return SidePage::None;
}

/// Says which pages after the main image were passed over.
std::vector<std::string> sidePageNotes(std::size_t reduced, std::size_t masks)
{
    std::vector<std::string> notes;
    if (reduced > 0)
        notes.push_back(fmt::format("{} of its pages {} a reduced-resolution copy of the image, which is not read", reduced, reduced == 1 ? "is" : "are"));
    if (masks > 0)
        notes.push_back(fmt::format("{} of its pages {} a transparency mask, which is not read", masks, masks == 1 ? "is" : "are"));
    return notes;
}

/// What the user should know where the values are not what other viewers show.
std::vector<std::string> readingNotes(TiffPage const& page)
{
    switch (page.photometric)
    {
    case PHOTOMETRIC_MINISWHITE: return {"its values are read as stored, though the file shows its lowest value as white"};
    case PHOTOMETRIC_PALETTE: return {"its pixels are read as palette indices; the colours of its palette are not applied"};
    case PHOTOMETRIC_SEPARATED: return {inksNote(page.samples)};
    default: return {};
    }
}

/// The size of a pixel in mm, from the resolution of the current page in pixels an inch or a centimetre: 1 where the
/// page has no such resolution. An ImageJ series gives its resolution in the unit of its description (without a
/// ResolutionUnit) and the distance of its slices; in a unit other than those of length they are taken as they are.
std::array<double, 3> pixelSpacing(TIFF* tiff, std::optional<TiffSeries> const& series)
{
    std::uint16_t unit = RESUNIT_NONE;
    float x = 0.0f, y = 0.0f;
    std::array<double, 3> spacing{1.0, 1.0, 1.0};
    double const seriesUnit = series && series->imageJ() ? series->millimetresPerUnit.value_or(1.0) : 0.0;
    if (series && series->sliceSpacing)
        spacing[2] = *series->sliceSpacing * seriesUnit;
    if (!TIFFGetField(tiff, TIFFTAG_RESOLUTIONUNIT, &unit) || !TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x) || !TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y)
        || !(x > 0.0f) || !(y > 0.0f))
        return spacing;
    double const millimetres = unit == RESUNIT_INCH ? 25.4 : unit == RESUNIT_CENTIMETER ? 10.0 : seriesUnit;
    if (millimetres > 0.0)
    {
        spacing[0] = millimetres / double(x);
        spacing[1] = millimetres / double(y);
    }
    return spacing;
}

/// The description of the current page, empty where it has none.
std::string imageDescription(TIFF* tiff)
{
    char const* text = nullptr;
    return TIFFGetField(tiff, TIFFTAG_IMAGEDESCRIPTION, &text) && text ? std::string(text) : std::string();
}

/// Where the planes of an ImageJ series saved with one page header (over 4 GB, or with tifffile's "truncate") begin:
/// the first page's data, uncompressed in contiguous strips, with the other planes after it in the same layout, as
/// tifffile reads them. Fails where the page is not so laid out or the file ends before its last plane.
Utils::Expected<std::uint64_t> followingPlanesOffset(TIFF* tiff, TiffPage const& page, std::size_t planes, std::uint64_t planeBytes)
{
    bool const halfFloats = page.format == SAMPLEFORMAT_IEEEFP && page.bits == 16;
    if (page.compression != COMPRESSION_NONE || page.tiled || page.separate() || page.bits % 8 != 0 || halfFloats)
        return Utils::makeUnexpected(fmt::format("its ImageJ description gives {} images, of which the file holds one page; the others are read only "
                                                 "where they follow it uncompressed in strips of whole bytes of integers or 32-bit floats, as ImageJ writes them",
                                                 planes));
    std::uint64_t const offset = TIFFGetStrileOffset(tiff, 0);
    std::uint64_t next = offset;
    for (std::uint32_t strip = 0; strip < TIFFNumberOfStrips(tiff); ++strip)
    {
        if (TIFFGetStrileOffset(tiff, strip) != next)
            return Utils::makeUnexpected(fmt::format("its ImageJ description gives {} images, of which the file holds one page whose strips do not follow "
                                                     "each other, so the others cannot be found",
                                                     planes));
        next += TIFFGetStrileByteCount(tiff, strip);
    }
    struct stat status{};
    if (next != offset + planeBytes || ::fstat(TIFFFileno(tiff), &status) != 0 || std::uint64_t(status.st_size) < offset + planes * planeBytes)
        return Utils::makeUnexpected(fmt::format("its ImageJ description gives {} images of {} bytes after byte {}, more than the file holds", planes,
                                                 planeBytes, offset));
    return offset;
}

float halfToFloat(std::uint16_t half)
{
    std::uint32_t const sign = std::uint32_t(half & 0x8000u) << 16;
    std::uint32_t const exponent = (half >> 10) & 0x1Fu;
    std::uint32_t const mantissa = half & 0x3FFu;
    if (exponent == 0)    // zero and subnormals
        return std::copysign(std::ldexp(float(mantissa), -24), sign ? -1.0f : 1.0f);
    std::uint32_t const bits = sign | (exponent == 0x1F ? 0x7F800000u | (mantissa << 13) : ((exponent + 112) << 23) | (mantissa << 13));
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

/// Turns `count` stored samples of one row into channel values.
void decodeRow(SampleDecoding decoding, std::uint16_t bits, unsigned char const* stored, std::size_t count, unsigned char* values)
{
    if (decoding == SampleDecoding::HalfToFloat)
        for (std::size_t i = 0; i < count; ++i)
        {
            std::uint16_t half;
            std::memcpy(&half, stored + 2 * i, sizeof half);
            float const value = halfToFloat(half);
            std::memcpy(values + 4 * i, &value, sizeof value);
        }
    else if (decoding == SampleDecoding::UnpackBits)
        for (std::size_t i = 0; i < count; ++i)
        {
            std::uint16_t value = 0;
            for (std::size_t bit = i * bits; bit < (i + 1) * bits; ++bit)
                value = std::uint16_t(value << 1 | ((stored[bit / 8] >> (7 - bit % 8)) & 1));
            if (bits < 8)
                values[i] = std::uint8_t(value);
            else
                std::memcpy(values + 2 * i, &value, sizeof value);
        }
}

/// Keeps the first error or warning libtiff reports into the string it is given.
int keepFirstTiffMessage(TIFF*, void* messages, char const* module, char const* format, va_list arguments)
{
    auto& first = *static_cast<std::string*>(messages);
    if (first.empty())
    {
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        first = module ? fmt::format("{}: {}", module, text) : std::string(text);
    }
    return 1;
}


class TiffSamples final : public BitmapSamples
{
public:
    using Handle = std::unique_ptr<TIFF, decltype(&TIFFClose)>;

    static Utils::Expected<std::unique_ptr<BitmapSamples>> open(std::string const& path)
    {
        auto errors = std::make_unique<std::string>();
        auto warnings = std::make_unique<std::string>();
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        TIFFOpenOptionsSetErrorHandlerExtR(options, keepFirstTiffMessage, errors.get());
        TIFFOpenOptionsSetWarningHandlerExtR(options, keepFirstTiffMessage, warnings.get());
        Handle tiff(TIFFOpenExt(path.c_str(), "r", options), &TIFFClose);
        TIFFOpenOptionsFree(options);
        if (!tiff)
            return std::unique_ptr<BitmapSamples>();

        auto described = describedTiffSeries(imageDescription(tiff.get()));
        if (!described)
            return Utils::makeUnexpected(described.error());
        std::optional<TiffSeries> series = *described;
        RasterHeader layout;
        layout.spacing = pixelSpacing(tiff.get(), series);
        std::vector<TiffPage> pages;
        std::optional<TiffReading> reading;
        std::size_t reduced = 0, masks = 0;
        tdir_t directory = 0;
        do
        {
            if (SidePage const side = directory > 0 ? sidePage(tiff.get()) : SidePage::None; side != SidePage::None)
            {
                ++(side == SidePage::Mask ? masks : reduced);
                continue;
            }
            auto page = currentPage(tiff.get(), directory + 1);
            if (!page)
                return Utils::makeUnexpected(page.error());
            auto pageRead = pageReading(*page);
            if (!pageRead)
                return Utils::makeUnexpected(pageRead.error());
            if (!pages.empty())
                if (auto same = checkSameAsFirst(*page, pages.front()); !same)
                    return Utils::makeUnexpected(same.error());
            // OME counts the samples of RGB pages among its channels (SizeC 3 of one page a plane).
            if (pages.empty() && series && !series->imageJ() && page->samples > 1 && series->channels % page->samples == 0)
                series->channels /= page->samples;
            reading = *pageRead;
            pages.push_back(*page);
            // The pages of a described series are its planes; pages after them belong to other series.
        } while ((!series || pages.size() < series->planes()) && (++directory, TIFFReadDirectory(tiff.get())));
        if (!errors->empty())
            return Utils::makeUnexpected(fmt::format("the TIFF library failed on it: {}", *errors));

        TiffPage const& first = pages.front();
        std::optional<std::uint64_t> followingPlanes;
        if (series)
        {
            if (series->channels > 1 && first.samples > 1)
                return Utils::makeUnexpected(fmt::format("its {} series has the axes {}S: channels (C) of pages that hold {} samples each are not read",
                                                         series->kind, series->axes(), first.samples));
            if (series->channels > std::size_t(maxImageChannels))
                return Utils::makeUnexpected(fmt::format("its {} series has the axes {} with {} channels (C), more than the {} an image holds",
                                                         series->kind, series->axes(), series->channels, maxImageChannels));
            std::uint64_t const planeBytes = first.chunkRowBytes() * first.length;
            if (pages.size() == 1 && series->planes() > 1 && series->imageJ())
            {
                if (!TIFFSetDirectory(tiff.get(), 0))
                    return Utils::makeUnexpected(fmt::format("the TIFF library failed on it: {}", *errors));
                auto offset = followingPlanesOffset(tiff.get(), first, series->planes(), planeBytes);
                if (!offset)
                    return Utils::makeUnexpected(offset.error());
                followingPlanes = *offset;
            }
            else if (pages.size() < series->planes())
                return Utils::makeUnexpected(fmt::format("its {} description gives {} planes of the axes {}, where the file holds {} pages", series->kind,
                                                         series->planes(), series->axes(), pages.size()));
        }
        layout.size = {first.width, first.length, series ? series->slices : pages.size()};
        layout.frames = series ? series->frames : 1;
        layout.channels = series && series->channels > 1 ? int(series->channels) : reading->channels;
        layout.pixelType = reading->pixelType;
        layout.notes = readingNotes(first);
        for (std::string& note : sidePageNotes(reduced, masks))
            layout.notes.push_back(std::move(note));
        return std::unique_ptr<BitmapSamples>(
            new TiffSamples(std::move(tiff), std::move(errors), std::move(warnings), layout, *reading, std::move(pages), series, followingPlanes));
    }

    /// A strip or tile and a row of its values; in a series of several channels (C) also the plane of one channel.
    std::uint64_t workingBytes() const override
    {
        std::uint64_t largest = 0;
        for (TiffPage const& page : m_pages)
            largest = std::max(largest, page.chunkBytes() + std::uint64_t(page.chunkWidth) * page.chunkSamples() * pixelTypeSize(layout().pixelType));
        bool const planeOfChannel = m_series && m_series->channels > 1;
        return largest + (planeOfChannel ? std::uint64_t(layout().size[0]) * layout().size[1] * pixelTypeSize(layout().pixelType) : 0);
    }

    /// Reads every plane into its place: a page is a slice with all its samples as channels, or in a series of
    /// several channels (C) one channel of a slice of a frame.
    Utils::Expected<void> read(void* buffer) const override
    {
        auto* out = static_cast<unsigned char*>(buffer);
        std::size_t const frameBytes = layout().frameBytes();
        std::size_t const sliceBytes = frameBytes / layout().size[2];
        std::size_t const channels = m_series ? m_series->channels : 1;
        std::size_t const sampleBytes = pixelTypeSize(layout().pixelType);
        std::vector<unsigned char> plane(channels > 1 ? sliceBytes / channels : 0);
        if (!TIFFSetDirectory(m_tiff.get(), 0))
            return failed();
        std::size_t number = 1;
        std::size_t const planes = m_series ? m_series->planes() : m_pages.size();
        for (std::size_t index = 0; index < planes; ++index)
        {
            TiffPage const& page = m_pages[m_followingPlanes ? 0 : index];
            for (; number < page.number; ++number)
                if (!TIFFReadDirectory(m_tiff.get()))
                    return failed();
            if (page.jpegYCbCr() && !TIFFSetField(m_tiff.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB))
                return failed();
            std::array<std::size_t, 3> const place = m_series ? m_series->place(index) : std::array<std::size_t, 3>{0, index, 0};
            unsigned char* const target = out + place[2] * frameBytes + place[1] * sliceBytes;
            unsigned char* const into = plane.empty() ? target : plane.data();
            if (auto read = m_followingPlanes ? readFollowingPlane(page, index, into) : readPage(page, into); !read)
                return read;
            for (std::size_t pixel = 0; pixel < plane.size() / sampleBytes; ++pixel)
                std::memcpy(target + (pixel * channels + place[0]) * sampleBytes, plane.data() + pixel * sampleBytes, sampleBytes);
        }
        return {};
    }

private:
    TiffSamples(Handle tiff, std::unique_ptr<std::string> errors, std::unique_ptr<std::string> warnings, RasterHeader const& layout, TiffReading reading,
                std::vector<TiffPage> pages, std::optional<TiffSeries> series, std::optional<std::uint64_t> followingPlanes)
        : BitmapSamples(layout), m_tiff(std::move(tiff)), m_errors(std::move(errors)), m_warnings(std::move(warnings)), m_reading(reading),
          m_pages(std::move(pages)), m_series(std::move(series)), m_followingPlanes(followingPlanes)
    {
    }

    /// Plane `index` of an ImageJ series whose planes follow the first page's data (`followingPlanesOffset`).
    Utils::Expected<void> readFollowingPlane(TiffPage const& page, std::size_t index, unsigned char* plane) const
    {
        std::size_t const bytes = std::size_t(page.chunkRowBytes() * page.length);
        off_t const offset = off_t(*m_followingPlanes + index * bytes);
        for (std::size_t done = 0; done < bytes;)
        {
            ssize_t const got = ::pread(TIFFFileno(m_tiff.get()), plane + done, bytes - done, offset + off_t(done));
            if (got <= 0)
                return Utils::makeUnexpected(fmt::format("the TIFF file ends inside image {} of its ImageJ series", index + 1));
            done += std::size_t(got);
        }
        if (TIFFIsByteSwapped(m_tiff.get()) && page.bits == 16)
            TIFFSwabArrayOfShort(reinterpret_cast<std::uint16_t*>(plane), tmsize_t(bytes / 2));
        else if (TIFFIsByteSwapped(m_tiff.get()) && page.bits == 32)
            TIFFSwabArrayOfLong(reinterpret_cast<std::uint32_t*>(plane), tmsize_t(bytes / 4));
        return {};
    }

    Utils::Unexpected<std::string> failed() const
    {
        return Utils::makeUnexpected(fmt::format("the TIFF library failed on it: {}", m_errors->empty() ? std::string("no reason given") : *m_errors));
    }

    /// Reads the strips or tiles of the current page into its slice: each chunk holds all samples of its pixels
    /// (contiguous) or one (separate planes), and its rows are decoded into their place. Strips of whole bytes of the
    /// channel type with all samples are decoded straight into the slice.
    Utils::Expected<void> readPage(TiffPage const& page, unsigned char* slice) const
    {
        TIFF* tiff = m_tiff.get();
        std::size_t const sampleBytes = pixelTypeSize(m_reading.pixelType);
        std::size_t const pixelBytes = sampleBytes * page.samples;
        std::size_t const rowBytes = std::size_t(page.chunkRowBytes());
        bool const direct = m_reading.decoding == SampleDecoding::Copy && !page.tiled && !page.separate();
        std::vector<unsigned char> chunk(direct ? 0 : std::size_t(page.chunkBytes()));
        std::vector<unsigned char> values(m_reading.decoding == SampleDecoding::Copy ? 0 : std::size_t(page.chunkWidth) * page.chunkSamples() * sampleBytes);

        for (std::uint16_t plane = 0; plane < (page.separate() ? page.samples : 1); ++plane)
            for (std::uint32_t y0 = 0; y0 < page.length; y0 += page.chunkLength)
                for (std::uint32_t x0 = 0; x0 < page.width; x0 += page.chunkWidth)
                {
                    std::uint32_t const rows = std::min(page.chunkLength, page.length - y0);
                    std::uint32_t const columns = std::min(page.chunkWidth, page.width - x0);
                    // A strip holds only the rows it has (the last one fewer); a tile is always whole.
                    tmsize_t const wanted = tmsize_t(page.tiled ? chunk.size() : std::size_t(rows) * rowBytes);
                    unsigned char* const target = direct ? slice + std::size_t(y0) * page.width * pixelBytes : chunk.data();
                    m_warnings->clear();
                    std::uint32_t const index = page.tiled ? TIFFComputeTile(tiff, x0, y0, 0, plane) : TIFFComputeStrip(tiff, y0, plane);
                    // A sparse file leaves out tiles or strips of zeros (no bytes at offset 0), which tifffile reads as zeros.
                    if (TIFFGetStrileOffset(tiff, index) == 0 || TIFFGetStrileByteCount(tiff, index) == 0)
                        std::memset(target, 0, std::size_t(wanted));
                    else if ((page.tiled ? TIFFReadEncodedTile(tiff, index, target, wanted) : TIFFReadEncodedStrip(tiff, index, target, wanted)) != wanted)
                        return failed();
                    // Codecs warn where they fill in what damaged data lacks (libjpeg fills a cut-off scan with grey).
                    if (!m_warnings->empty())
                        return Utils::makeUnexpected(fmt::format("page {} of the TIFF file holds damaged data: {}", page.number, *m_warnings));
                    if (direct)
                        continue;
                    for (std::uint32_t row = 0; row < rows; ++row)
                    {
                        unsigned char const* from = chunk.data() + std::size_t(row) * rowBytes;
                        if (m_reading.decoding != SampleDecoding::Copy)
                        {
                            decodeRow(m_reading.decoding, page.bits, from, std::size_t(columns) * page.chunkSamples(), values.data());
                            from = values.data();
                        }
                        unsigned char* to = slice + (std::size_t(y0 + row) * page.width + x0) * pixelBytes + plane * sampleBytes;
                        if (!page.separate())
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
    /// What libtiff warns while a strip or tile is decoded; warnings about directories are not kept.
    std::unique_ptr<std::string> m_warnings;
    TiffReading m_reading;
    std::vector<TiffPage> m_pages;
    std::optional<TiffSeries> m_series;
    /// Where the planes of an ImageJ series saved with one page header begin.
    std::optional<std::uint64_t> m_followingPlanes;
};

}    // namespace

Utils::Expected<std::unique_ptr<BitmapSamples>> openTiffSamples(std::string const& path)
{
    return TiffSamples::open(path);
}

}    // namespace Ombrelix::IO
