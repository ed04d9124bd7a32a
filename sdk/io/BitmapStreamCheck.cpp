#include "sdk/io/BitmapStreamCheck.h"
#include "sdk/io/BitmapLayoutCheck.h"
#include "sdk/io/BitmapSamples.h"

#include "sdk/core/ByteSize.h"
#include "sdk/core/RegularFile.h"
#include "sdk/image/ImageSizeLimit.h"

#include <fmt/core.h>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

// libjpeg's header needs FILE and size_t declared before it.
#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

// The decoders are driven from plain functions whose state lives in one struct: the libraries report errors by
// longjmp into them, which must skip no destructor and leave no local variable changed since setjmp.
namespace Ombrelix::IO {

namespace {

/// A regular file opened as a stdio stream (never blocks on a FIFO or device), closed with the object.
struct BitmapFile
{
    std::FILE* stream = nullptr;

    ~BitmapFile()
    {
        if (stream)
            std::fclose(stream);
    }
};

Utils::Expected<void> openBitmap(BitmapFile& file, std::string const& path)
{
    auto regular = Filesystem::RegularFile::open(path);
    if (!regular)
        return Utils::makeUnexpected(regular.error());
    file.stream = ::fdopen(regular->descriptor(), "rb");
    if (!file.stream)
        return Utils::makeUnexpected(fmt::format("Cannot open '{}'", path));
    regular->release();
    return {};
}

// --- PNG ---

struct PngCheck
{
    std::jmp_buf jump;
    char error[256] = {};
    char warnings[512] = {};
    png_structp png = nullptr;
    png_infop info = nullptr;
    unsigned char* row = nullptr;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t declaredBytes = 0;

    ~PngCheck()
    {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        std::free(row);
    }
};

extern "C" void pngCheckError(png_structp png, png_const_charp text)
{
    auto* check = static_cast<PngCheck*>(png_get_error_ptr(png));
    std::snprintf(check->error, sizeof check->error, "%s", text);
    std::longjmp(check->jump, 1);
}

/// libpng names the field it found wrong in a warning before its error ("Invalid IHDR data").
extern "C" void pngCheckWarning(png_structp png, png_const_charp text)
{
    auto* check = static_cast<PngCheck*>(png_get_error_ptr(png));
    std::size_t const used = std::strlen(check->warnings);
    std::snprintf(check->warnings + used, sizeof check->warnings - used, "%s%s", used ? "; " : "", text);
}

/// The first chunk whose declared length runs past the end of the file, or nothing. libpng allocates (and
/// zero-fills) the length an ancillary chunk declares before it reads a byte of it, only warning about a length
/// beyond its limit: a 125-byte file took a gigabyte for its scale chunk.
std::optional<std::string> chunkPastTheEnd(std::FILE* stream)
{
    if (std::fseek(stream, 0, SEEK_END) != 0)
        return std::nullopt;
    std::uint64_t const size = std::uint64_t(std::ftell(stream));
    std::uint64_t offset = 8;
    unsigned char header[8];
    while (offset + 8 <= size && std::fseek(stream, long(offset), SEEK_SET) == 0 && std::fread(header, 1, 8, stream) == 8)
    {
        std::uint64_t const length = std::uint64_t(header[0]) << 24 | std::uint64_t(header[1]) << 16 | std::uint64_t(header[2]) << 8 | header[3];
        std::string const type(reinterpret_cast<char const*>(header + 4), 4);
        if (offset + 12 + length > size)
            return fmt::format("the chunk '{}' declares {} bytes, more than the file holds", type, length);
        if (type == "IEND")
            break;
        offset += 12 + length;
    }
    return std::nullopt;
}

bool readPngHeader(PngCheck* check, std::FILE* stream)
{
    if (setjmp(check->jump))
        return false;
    png_init_io(check->png, stream);
    png_read_info(check->png, check->info);
    check->width = png_get_image_width(check->png, check->info);
    check->height = png_get_image_height(check->png, check->info);
    check->declaredBytes = std::uint64_t(png_get_rowbytes(check->png, check->info)) * check->height;
    return true;
}

/// Has libpng give the pixels as PIL reads them: palettes as their colours (with alpha where tRNS gives the palette
/// one), grey of fewer than 8 bits spread over 0 to 255, 16-bit samples in the machine's order. Nothing else: the
/// significant bits of sBIT do not shift the values, and the transparent colour tRNS gives grey or RGB pixels adds
/// no alpha channel (ITK's reader did both: a 16-bit sample of 3469 with 12 significant bits became 216).
bool setPilTransforms(PngCheck* check)
{
    if (setjmp(check->jump))
        return false;
    png_structp const png = check->png;
    if (png_get_color_type(png, check->info) == PNG_COLOR_TYPE_PALETTE)
    {
        png_set_palette_to_rgb(png);
        if (png_get_valid(png, check->info, PNG_INFO_tRNS))
            png_set_tRNS_to_alpha(png);
    }
    else if (png_get_bit_depth(png, check->info) < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_bit_depth(png, check->info) == 16)
        png_set_swap(png);
    return true;
}

/// Decodes every row, into the rows of `image` (`stride` bytes apart) where it is given, else into one row buffer.
bool readPngRows(PngCheck* check, unsigned char* image = nullptr, std::size_t stride = 0)
{
    if (setjmp(check->jump))
        return false;
    int const passes = png_set_interlace_handling(check->png);
    png_read_update_info(check->png, check->info);
    std::size_t const rowBytes = png_get_rowbytes(check->png, check->info);
    if (image && rowBytes != stride)
        png_error(check->png, "the rows are not of the size their header gave");
    check->row = image ? nullptr : static_cast<unsigned char*>(std::malloc(rowBytes + 1));
    if (!image && !check->row)
        png_error(check->png, "out of memory");
    png_uint_32 const height = png_get_image_height(check->png, check->info);
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y)
            png_read_row(check->png, image ? image + std::size_t(y) * stride : check->row, nullptr);
    png_read_end(check->png, nullptr);
    return true;
}

/// The channels and bit depth libpng gives with PIL's transforms.
bool readPngLayout(PngCheck* check, int& channels, int& bitDepth)
{
    if (setjmp(check->jump))
        return false;
    png_set_interlace_handling(check->png);
    png_read_update_info(check->png, check->info);
    channels = png_get_channels(check->png, check->info);
    bitDepth = png_get_bit_depth(check->png, check->info);
    return true;
}

Utils::Expected<void> checkPng(std::string const& path, std::uint64_t largestPictureBytes)
{
    BitmapFile file;
    if (auto opened = openBitmap(file, path); !opened)
        return opened;
    PngCheck check;
    check.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &check, pngCheckError, pngCheckWarning);
    if (check.png)
        check.info = png_create_info_struct(check.png);
    if (!check.info)
        return Utils::makeUnexpected(std::string("not enough memory to check the PNG data"));
    auto damaged = [&check] {
        std::string reason = fmt::format("the PNG data is damaged: {}", check.error);
        if (check.warnings[0])
            reason += fmt::format(" ({})", check.warnings);
        return Utils::makeUnexpected(reason);
    };
    if (auto const past = chunkPastTheEnd(file.stream))
        return Utils::makeUnexpected(fmt::format("the PNG data is damaged: {}", *past));
    std::rewind(file.stream);
    if (!readPngHeader(&check, file.stream))
        return damaged();
    if (auto small = checkPictureSize(check.width, check.height, check.declaredBytes, largestPictureBytes); !small)
        return small;
    if (auto fits = ImageSizeLimit::check(check.declaredBytes); !fits)
        return fits;
    if (!readPngRows(&check))
        return damaged();
    return {};
}

// --- JPEG ---

struct JpegCheck
{
    jpeg_error_mgr manager;    // first, so that the library's pointer to it leads back here
    std::jmp_buf jump;
    char error[JMSG_LENGTH_MAX] = {};
    jpeg_decompress_struct decoder;
    bool created = false;
    unsigned char* row = nullptr;
    std::uint64_t declaredBytes = 0;

    ~JpegCheck()
    {
        if (created)
            jpeg_destroy_decompress(&decoder);
        std::free(row);
    }
};

extern "C" void jpegCheckError(j_common_ptr common)
{
    auto* check = reinterpret_cast<JpegCheck*>(common->err);
    (*common->err->format_message)(common, check->error);
    std::longjmp(check->jump, 1);
}

/// libjpeg goes on after damaged data with a warning, filling in what is missing: such a file is refused. Warnings
/// about optional markers (an unknown JFIF revision or colour transform code) leave the image as stored.
extern "C" void jpegCheckMessage(j_common_ptr common, int level)
{
    if (level >= 0)
        return;
    int const code = common->err->msg_code;
    if (code == JWRN_JFIF_MAJOR || code == JWRN_ADOBE_XFORM)
        return;
    jpegCheckError(common);
}

bool readJpegHeader(JpegCheck* check, std::FILE* stream)
{
    if (setjmp(check->jump))
        return false;
    check->decoder.err = jpeg_std_error(&check->manager);
    check->manager.error_exit = jpegCheckError;
    check->manager.emit_message = jpegCheckMessage;
    jpeg_create_decompress(&check->decoder);
    check->created = true;
    jpeg_stdio_src(&check->decoder, stream);
    if (jpeg_read_header(&check->decoder, TRUE) != JPEG_HEADER_OK)
        ERREXIT(&check->decoder, JERR_NO_IMAGE);
    check->declaredBytes = std::uint64_t(check->decoder.image_width) * check->decoder.image_height * std::uint64_t(check->decoder.num_components);
    return true;
}

/// Decodes every row, into the rows of `image` (`stride` bytes apart) where it is given, else into one row buffer.
bool readJpegRows(JpegCheck* check, std::uint64_t memoryLimit, unsigned char* image = nullptr, std::size_t stride = 0)
{
    if (setjmp(check->jump))
        return false;
    check->decoder.mem->max_memory_to_use = long(std::min<std::uint64_t>(memoryLimit, std::uint64_t(LONG_MAX)));
    jpeg_start_decompress(&check->decoder);
    std::size_t const rowBytes = std::size_t(check->decoder.output_width) * std::size_t(check->decoder.output_components);
    if (image && rowBytes != stride)
        ERREXIT(&check->decoder, JERR_BAD_BUFFER_MODE);
    check->row = image ? nullptr : static_cast<unsigned char*>(std::malloc(rowBytes + 1));
    if (!image && !check->row)
        ERREXIT1(&check->decoder, JERR_OUT_OF_MEMORY, 0);
    while (check->decoder.output_scanline < check->decoder.output_height)
    {
        JSAMPROW rows[1] = {image ? image + std::size_t(check->decoder.output_scanline) * stride : check->row};
        jpeg_read_scanlines(&check->decoder, rows, 1);
    }
    jpeg_finish_decompress(&check->decoder);
    return true;
}

/// Why libjpeg stopped: what it does not decode (a precision other than 8 bits, a coding process it lacks) is named as
/// such, anything else is damage.
Utils::Unexpected<std::string> jpegRefusal(JpegCheck const& check)
{
    switch (check.manager.msg_code)
    {
    case JERR_BAD_PRECISION:
        return Utils::makeUnexpected(fmt::format("JPEG images of {}-bit precision are not read, only 8-bit ones: save it in a lossless format of "
                                                 "16 bits (PNG, TIFF) to import it",
                                                 check.manager.msg_parm.i[0]));
    case JERR_SOF_UNSUPPORTED:
    case JERR_ARITH_NOTIMPL:
    case JERR_NOT_COMPILED: return Utils::makeUnexpected(fmt::format("the JPEG file is coded in a way that is not read: {}", check.error));
    default: return Utils::makeUnexpected(fmt::format("the JPEG data is damaged: {}", check.error));
    }
}

Utils::Expected<void> checkJpeg(std::string const& path, std::uint64_t largestPictureBytes)
{
    BitmapFile file;
    if (auto opened = openBitmap(file, path); !opened)
        return opened;
    JpegCheck check;
    auto refused = [&check] { return jpegRefusal(check); };
    if (!readJpegHeader(&check, file.stream))
        return refused();
    if (auto small = checkPictureSize(check.decoder.image_width, check.decoder.image_height, check.declaredBytes, largestPictureBytes); !small)
        return small;
    if (auto fits = ImageSizeLimit::check(check.declaredBytes); !fits)
        return fits;
    if (!readJpegRows(&check, ImageSizeLimit::maximumBytes()))
        return refused();
    return {};
}

// --- Reading ---

/// A picture decoded into the image from its file, opened again for reading (the file was checked whole before).
class DecodedPicture : public BitmapSamples
{
public:
    std::uint64_t workingBytes() const override { return 0; }

    Utils::Expected<void> read(void* buffer) const override
    {
        BitmapFile file;
        if (auto opened = openBitmap(file, m_path); !opened)
            return opened;
        return decode(file, static_cast<unsigned char*>(buffer), layout().size[0] * std::size_t(layout().channels) * pixelTypeSize(layout().pixelType));
    }

protected:
    DecodedPicture(std::string path, RasterHeader const& layout) : BitmapSamples(layout), m_path(std::move(path)) {}

    /// Decodes the rows of the open file into `image`, `stride` bytes apart.
    virtual Utils::Expected<void> decode(BitmapFile const& file, unsigned char* image, std::size_t stride) const = 0;

private:
    std::string m_path;
};

/// PNG files, read with PIL's transforms (`setPilTransforms`).
class PngSamples final : public DecodedPicture
{
public:
    static Utils::Expected<std::unique_ptr<BitmapSamples>> open(std::string const& path)
    {
        BitmapFile file;
        if (auto opened = openBitmap(file, path); !opened)
            return Utils::makeUnexpected(opened.error());
        PngCheck check;
        if (!start(check, file))
            return damaged(check);
        int channels = 0, bitDepth = 0;
        if (!readPngLayout(&check, channels, bitDepth))
            return damaged(check);
        RasterHeader layout;
        layout.size = {check.width, check.height, 1};
        layout.channels = channels;
        layout.pixelType = bitDepth == 16 ? PixelType::UShort : PixelType::UByte;
        return std::unique_ptr<BitmapSamples>(new PngSamples(path, layout));
    }

private:
    PngSamples(std::string path, RasterHeader const& layout) : DecodedPicture(std::move(path), layout) {}

    Utils::Expected<void> decode(BitmapFile const& file, unsigned char* image, std::size_t stride) const override
    {
        PngCheck check;
        if (!start(check, file) || !readPngRows(&check, image, stride))
            return damaged(check);
        return {};
    }

    static bool start(PngCheck& check, BitmapFile const& file)
    {
        check.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &check, pngCheckError, pngCheckWarning);
        if (check.png)
            check.info = png_create_info_struct(check.png);
        if (!check.info)
        {
            std::snprintf(check.error, sizeof check.error, "not enough memory");
            return false;
        }
        return readPngHeader(&check, file.stream) && setPilTransforms(&check);
    }

    static Utils::Unexpected<std::string> damaged(PngCheck const& check)
    {
        return Utils::makeUnexpected(fmt::format("the PNG data is damaged: {}", check.error));
    }
};

/// JPEG files of four components (CMYK, or YCCK decoded to CMYK), which ITK's reader gives as libjpeg decodes them:
/// read as the inks PIL gives, inverted where an Adobe marker says the file stores them so (as Adobe's programs and
/// PIL write them). Other JPEG files are left to ITK's reader.
class JpegCmykSamples final : public DecodedPicture
{
public:
    static Utils::Expected<std::unique_ptr<BitmapSamples>> open(std::string const& path)
    {
        BitmapFile file;
        if (auto opened = openBitmap(file, path); !opened)
            return Utils::makeUnexpected(opened.error());
        JpegCheck check;
        if (!readJpegHeader(&check, file.stream))
            return jpegRefusal(check);
        J_COLOR_SPACE const space = check.decoder.jpeg_color_space;
        if (space != JCS_CMYK && space != JCS_YCCK)
            return std::unique_ptr<BitmapSamples>();
        RasterHeader layout;
        layout.size = {check.decoder.image_width, check.decoder.image_height, 1};
        layout.channels = 4;
        layout.pixelType = PixelType::UByte;
        layout.notes = {inksNote(4)};
        return std::unique_ptr<BitmapSamples>(new JpegCmykSamples(path, layout));
    }

private:
    JpegCmykSamples(std::string path, RasterHeader const& layout) : DecodedPicture(std::move(path), layout) {}

    Utils::Expected<void> decode(BitmapFile const& file, unsigned char* image, std::size_t stride) const override
    {
        JpegCheck check;
        if (!readJpegHeader(&check, file.stream))
            return jpegRefusal(check);
        check.decoder.out_color_space = JCS_CMYK;
        if (!readJpegRows(&check, ImageSizeLimit::maximumBytes(), image, stride))
            return jpegRefusal(check);
        if (check.decoder.saw_Adobe_marker)
            for (std::size_t i = 0, count = stride * layout().size[1]; i < count; ++i)
                image[i] = static_cast<unsigned char>(255 - image[i]);
        return {};
    }
};

}    // namespace

Utils::Expected<void> checkPictureSize(std::uint64_t width, std::uint64_t height, std::uint64_t bytes, std::uint64_t largestPictureBytes)
{
    if (largestPictureBytes == 0 || bytes <= largestPictureBytes)
        return {};
    auto const readable = [](std::uint64_t count) { return ByteSize::fromBytes(std::int64_t(std::min<std::uint64_t>(count, std::numeric_limits<std::int64_t>::max()))).toString(); };
    return Utils::makeUnexpected(fmt::format("the picture of {} x {} pixels needs {} of memory, more than the {} allowed for a picture", width,
                                             height, readable(bytes), readable(largestPictureBytes)));
}

Utils::Expected<void> checkBitmapStream(RasterFileFormat format, std::string const& path, std::uint64_t largestPictureBytes)
{
    switch (format)
    {
    case RasterFileFormat::Png: return checkPng(path, largestPictureBytes);
    case RasterFileFormat::Jpeg: return checkJpeg(path, largestPictureBytes);
    case RasterFileFormat::Bmp: return checkBmpLayout(path);
    case RasterFileFormat::Tiff: return checkTiffDirectories(path);
    default: return {};
    }
}

Utils::Expected<std::unique_ptr<BitmapSamples>> openPngSamples(std::string const& path)
{
    return PngSamples::open(path);
}

Utils::Expected<std::unique_ptr<BitmapSamples>> openJpegCmykSamples(std::string const& path)
{
    return JpegCmykSamples::open(path);
}

}    // namespace Ombrelix::IO
