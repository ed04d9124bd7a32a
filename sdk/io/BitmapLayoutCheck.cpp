#include "sdk/io/BitmapLayoutCheck.h"

#include "sdk/core/RegularFile.h"
#include "sdk/image/ImageSizeLimit.h"

#include <fmt/core.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <set>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace Ombrelix::IO {

namespace {

/// A regular file read at offsets.
class PositionedFile
{
public:
    static Utils::Expected<PositionedFile> open(std::string const& path)
    {
        auto file = Filesystem::RegularFile::open(path);
        if (!file)
            return Utils::makeUnexpected(file.error());
        struct stat status{};
        if (::fstat(file->descriptor(), &status) != 0)
            return Utils::makeUnexpected(fmt::format("Cannot read '{}'", path));
        return PositionedFile(std::move(*file), std::uint64_t(status.st_size));
    }

    std::uint64_t size() const { return m_size; }

    /// `count` bytes from `offset` on; false where the file ends before them.
    bool read(std::uint64_t offset, std::size_t count, std::vector<unsigned char>& bytes) const
    {
        if (offset > m_size || count > m_size - offset)
            return false;
        bytes.resize(count);
        std::size_t filled = 0;
        while (filled < count)
        {
            ssize_t const got = ::pread(m_file.descriptor(), bytes.data() + filled, count - filled, off_t(offset + filled));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            filled += std::size_t(got);
        }
        return true;
    }

private:
    PositionedFile(Filesystem::RegularFile file, std::uint64_t size) : m_file(std::move(file)), m_size(size) {}
    Filesystem::RegularFile m_file;
    std::uint64_t m_size;
};

std::uint64_t unsignedValue(unsigned char const* bytes, std::size_t width, bool bigEndian)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i)
        value |= std::uint64_t(bytes[bigEndian ? width - 1 - i : i]) << (8 * i);
    return value;
}

// --- TIFF ---

constexpr std::uint64_t maximumTiffDirectories = 100000;

/// The byte order and offset widths of a TIFF (4-byte offsets, 12-byte entries) or BigTIFF (8-byte, 20-byte) file.
struct TiffLayout
{
    bool bigEndian = false;
    bool big = false;

    std::size_t countWidth() const { return big ? 8 : 2; }
    std::size_t offsetWidth() const { return big ? 8 : 4; }
    std::size_t entryWidth() const { return big ? 20 : 12; }
};

/// The image fields of one directory that decide how much libtiff allocates.
struct TiffImage
{
    std::uint64_t width = 0;
    std::uint64_t length = 0;
    std::uint64_t bitsPerSample = 1;
    std::uint64_t samplesPerPixel = 1;
    std::uint64_t tileWidth = 0;
    std::uint64_t tileLength = 0;
};

/// The first value of a directory entry of type BYTE, SHORT, LONG or LONG8 when it is stored in the entry itself;
/// BitsPerSample of several samples lies elsewhere with equal values, so its first one is read there.
std::uint64_t firstValue(PositionedFile const& file, TiffLayout const& layout, unsigned char const* entry)
{
    auto const type = unsignedValue(entry + 2, 2, layout.bigEndian);
    std::size_t const width = type == 1 ? 1 : type == 3 ? 2 : type == 4 ? 4 : type == 16 ? 8 : 0;
    if (width == 0)
        return 0;
    auto const count = unsignedValue(entry + 4, layout.offsetWidth(), layout.bigEndian);
    unsigned char const* value = entry + 4 + layout.offsetWidth();
    std::vector<unsigned char> elsewhere;
    if (count * width > layout.offsetWidth())
    {
        if (!file.read(unsignedValue(value, layout.offsetWidth(), layout.bigEndian), width, elsewhere))
            return 0;
        value = elsewhere.data();
    }
    return unsignedValue(value, width, layout.bigEndian);
}

/// Bytes a value of the entry type takes; 0 for types libtiff does not know (it skips such entries).
std::uint64_t tiffTypeWidth(std::uint64_t type)
{
    switch (type)
    {
    case 1: case 2: case 6: case 7: return 1;                  // BYTE, ASCII, SBYTE, UNDEFINED
    case 3: case 8: return 2;                                  // SHORT, SSHORT
    case 4: case 9: case 11: case 13: return 4;                // LONG, SLONG, FLOAT, IFD
    case 5: case 10: case 12: case 16: case 17: case 18: return 8;    // RATIONAL, SRATIONAL, DOUBLE, LONG8, SLONG8, IFD8
    default: return 0;
    }
}

/// An entry whose values lie past the end of the file made libtiff allocate what it declares (gigabytes from a file
/// of a few hundred bytes). ITK reads a text entry past its end in two cases: it copies a date's 20 characters
/// whatever the entry holds, and it takes a single character as a terminated string.
Utils::Expected<void> checkTiffEntry(PositionedFile const& file, TiffLayout const& layout, unsigned char const* entry, std::uint64_t directory)
{
    auto const tag = unsignedValue(entry, 2, layout.bigEndian);
    auto const type = unsignedValue(entry + 2, 2, layout.bigEndian);
    auto const count = unsignedValue(entry + 4, layout.offsetWidth(), layout.bigEndian);
    unsigned char const* value = entry + 4 + layout.offsetWidth();
    std::uint64_t const width = tiffTypeWidth(type);
    if (width != 0 && count > layout.offsetWidth() / width)
    {
        auto const offset = unsignedValue(value, layout.offsetWidth(), layout.bigEndian);
        if (count > file.size() / width || offset > file.size() - count * width)
            return Utils::makeUnexpected(fmt::format("directory {} of the TIFF file gives entry {} values past the end of the file", directory, tag));
    }
    // libtiff takes a date of any type of single bytes.
    constexpr std::uint64_t asciiType = 2, dateTimeTag = 306, dateCharacters = 20;
    if (tag == dateTimeTag && count < dateCharacters)
        return Utils::makeUnexpected(fmt::format("directory {} of the TIFF file gives its date {} characters where the format has {}", directory, count, dateCharacters));
    if (type == asciiType && count == 1 && value[0] != 0)
        return Utils::makeUnexpected(fmt::format("directory {} of the TIFF file holds a text in entry {} that does not end", directory, tag));
    return {};
}

/// The memory an image takes with all its samples, and beside it a tile or, for strips, a row of them: ITK takes
/// fewer samples for the image than a pixel may declare, but asks for a whole row of them while reading.
Utils::Expected<void> checkTiffImage(TiffImage const& image, std::uint64_t directory)
{
    bool const tiled = image.tileWidth != 0 || image.tileLength != 0;
    auto const largest = [](std::uint64_t side) { return std::max<std::uint64_t>((side + 15) / 16 * 16, 512); };
    if (tiled && (image.tileWidth > largest(image.width) || image.tileLength > largest(image.length)))
        return Utils::makeUnexpected(fmt::format("directory {} of the TIFF file gives tiles of {} x {} pixels to an image of {} x {}", directory,
                                                 image.tileWidth, image.tileLength, image.width, image.length));
    // In floating point: the fields of a BigTIFF file reach 2^64 each.
    long double const pixelBytes = (long double)image.samplesPerPixel * (long double)((std::min<std::uint64_t>(image.bitsPerSample, 64) + 7) / 8);
    auto const bytes = [](long double value) { return std::uint64_t(std::min<long double>(value, (long double)(std::uint64_t(1) << 62))); };
    std::uint64_t const imageBytes = bytes((long double)image.width * (long double)image.length * pixelBytes);
    long double const pieceBytes = tiled ? (long double)image.tileWidth * (long double)image.tileLength * pixelBytes : (long double)image.width * pixelBytes;
    return ImageSizeLimit::check(imageBytes, imageBytes + bytes(pieceBytes));
}

// --- BMP ---

struct RunLengthWalk
{
    std::int64_t width;
    std::int64_t height;
    bool fourBits;
    std::int64_t x = 0;
    std::int64_t y = 0;

    /// Whether `count` pixels from the current position stay in the image's rows and columns.
    bool fits(std::int64_t count) const { return y < height && x + count <= width; }
};

Utils::Expected<void> walkRunLengths(RunLengthWalk walk, std::vector<unsigned char> const& data)
{
    auto const outside = [&walk](std::size_t position) {
        return Utils::makeUnexpected(fmt::format("the RLE data at byte {} runs past the image of {} x {} pixels (column {}, row {})", position, walk.width,
                                                 walk.height, walk.x, walk.y));
    };
    std::size_t position = 0;
    while (position + 2 <= data.size())
    {
        unsigned const count = data[position];
        unsigned const code = data[position + 1];
        position += 2;
        if (count > 0)
        {
            if (!walk.fits(count))
                return outside(position - 2);
            walk.x += count;
            continue;
        }
        if (code == 0)    // end of line
        {
            walk.x = 0;
            ++walk.y;
        }
        else if (code == 1)    // end of bitmap
            return {};
        else if (code == 2)    // delta
        {
            if (position + 2 > data.size())
                break;
            walk.x += data[position];
            walk.y += data[position + 1];
            position += 2;
            if (walk.x > walk.width || walk.y > walk.height)
                return outside(position - 4);
        }
        else    // absolute run of `code` pixels, padded to a 16-bit boundary
        {
            std::size_t const bytes = walk.fourBits ? (code + 1) / 2 : code;
            if (!walk.fits(code))
                return outside(position - 2);
            walk.x += code;
            position += (bytes + 1) / 2 * 2;
        }
    }
    return Utils::makeUnexpected(std::string("the RLE data ends without its end-of-bitmap marker"));
}

}    // namespace

Utils::Expected<void> checkTiffDirectories(std::string const& path)
{
    auto file = PositionedFile::open(path);
    if (!file)
        return Utils::makeUnexpected(file.error());
    std::vector<unsigned char> bytes;
    if (!file->read(0, 16, bytes) && !file->read(0, 8, bytes))
        return Utils::makeUnexpected(std::string("the TIFF header is cut off"));
    TiffLayout layout;
    layout.bigEndian = bytes[0] == 'M' && bytes[1] == 'M';
    if (!layout.bigEndian && !(bytes[0] == 'I' && bytes[1] == 'I'))
        return {};    // not a TIFF file: ITK's reader says so
    auto const version = unsignedValue(bytes.data() + 2, 2, layout.bigEndian);
    layout.big = version == 43;
    if (!layout.big && version != 42)
        return {};
    if (layout.big && bytes.size() < 16)
        return Utils::makeUnexpected(std::string("the TIFF header is cut off"));
    std::uint64_t offset = unsignedValue(bytes.data() + (layout.big ? 8 : 4), layout.offsetWidth(), layout.bigEndian);

    std::set<std::uint64_t> visited;
    for (std::uint64_t directory = 0; offset != 0; ++directory)
    {
        if (!visited.insert(offset).second)
            return Utils::makeUnexpected(fmt::format("directory {} of the TIFF file leads back to an earlier one", directory));
        if (directory >= maximumTiffDirectories)
            return Utils::makeUnexpected(fmt::format("the TIFF file holds more than {} directories", maximumTiffDirectories));
        if (!file->read(offset, layout.countWidth(), bytes))
            return Utils::makeUnexpected(fmt::format("directory {} of the TIFF file lies outside the file", directory));
        std::uint64_t const entries = unsignedValue(bytes.data(), layout.countWidth(), layout.bigEndian);
        if (entries > file->size() / layout.entryWidth()
            || !file->read(offset + layout.countWidth(), std::size_t(entries) * layout.entryWidth() + layout.offsetWidth(), bytes))
            return Utils::makeUnexpected(fmt::format("directory {} of the TIFF file lies outside the file", directory));
        TiffImage image;
        for (std::uint64_t index = 0; index < entries; ++index)
        {
            unsigned char const* entry = bytes.data() + index * layout.entryWidth();
            switch (unsignedValue(entry, 2, layout.bigEndian))
            {
            case 256: image.width = firstValue(*file, layout, entry); break;
            case 257: image.length = firstValue(*file, layout, entry); break;
            case 258: image.bitsPerSample = firstValue(*file, layout, entry); break;
            case 277: image.samplesPerPixel = firstValue(*file, layout, entry); break;
            case 322: image.tileWidth = firstValue(*file, layout, entry); break;
            case 323: image.tileLength = firstValue(*file, layout, entry); break;
            default: break;
            }
            if (auto fits = checkTiffEntry(*file, layout, entry, directory); !fits)
                return fits;
        }
        if (auto fits = checkTiffImage(image, directory); !fits)
            return fits;
        offset = unsignedValue(bytes.data() + entries * layout.entryWidth(), layout.offsetWidth(), layout.bigEndian);
    }
    return {};
}

std::size_t bmpPaletteColours(BmpHeader const& header)
{
    std::size_t const named = header.coloursUsed == 0 || header.core() ? 256 : std::min<std::size_t>(header.coloursUsed, 256);
    std::size_t const room = header.pixelOffset > 14 + header.infoSize ? (header.pixelOffset - 14 - header.infoSize) / header.paletteEntryBytes() : 0;
    return std::min(named, room);
}

Utils::Expected<std::optional<BmpHeader>> readBmpHeader(std::string const& path)
{
    auto file = PositionedFile::open(path);
    if (!file)
        return Utils::makeUnexpected(file.error());
    std::vector<unsigned char> bytes;
    if (!file->read(0, 2, bytes) || bytes[0] != 'B' || bytes[1] != 'M')
        return std::optional<BmpHeader>();
    if (!file->read(0, 18, bytes))
        return Utils::makeUnexpected(std::string("the file ends inside its BMP header"));
    BmpHeader header;
    header.pixelOffset = std::uint32_t(unsignedValue(bytes.data() + 10, 4, false));
    header.infoSize = std::uint32_t(unsignedValue(bytes.data() + 14, 4, false));
    // OS/2 1.x (12), Windows 3 (40), its extensions with masks (52, 56), OS/2 2.x (16 to 64), versions 4 (108) and 5 (124).
    bool const known = header.core() || header.infoSize == 40 || header.infoSize == 52 || header.infoSize == 56 || header.infoSize == 64
                       || header.infoSize == 108 || header.infoSize == 124;
    if (!known)
        return Utils::makeUnexpected(fmt::format("the BMP file has an info header of {} bytes, which no BMP version has", header.infoSize));
    // The fields up to the size of the image data must be there; those after it are read as 0 where the file ends before them
    // (the file's length is checked against what it declares later).
    std::size_t const needed = 14 + (header.core() ? header.infoSize : 24);
    if (!file->read(0, std::max<std::size_t>(needed, std::size_t(std::min<std::uint64_t>(14 + header.infoSize, file->size()))), bytes))
        return Utils::makeUnexpected(std::string("the file ends inside its BMP header"));
    bytes.resize(14 + header.infoSize);
    unsigned char const* info = bytes.data() + 14;
    if (header.core())
    {
        header.width = std::int16_t(unsignedValue(info + 4, 2, false));
        header.height = std::int16_t(unsignedValue(info + 6, 2, false));
        header.bitsPerPixel = std::uint32_t(unsignedValue(info + 10, 2, false));
        return std::optional<BmpHeader>(header);
    }
    header.width = std::int32_t(unsignedValue(info + 4, 4, false));
    header.height = std::int32_t(unsignedValue(info + 8, 4, false));
    header.bitsPerPixel = std::uint32_t(unsignedValue(info + 14, 2, false));
    header.compression = std::uint32_t(unsignedValue(info + 16, 4, false));
    header.imageBytes = std::uint32_t(unsignedValue(info + 20, 4, false));
    header.coloursUsed = std::uint32_t(unsignedValue(info + 32, 4, false));
    constexpr std::uint32_t bitFields = 3;
    // Bit fields: the masks red, green and blue (and alpha in headers of 56 bytes and more) from byte 54 on, inside
    // the header or after one of 40 bytes. OS/2 2.x gives compression 3 another meaning (Huffman).
    if (header.compression == bitFields && header.infoSize != 64)
    {
        std::size_t const count = header.infoSize >= 56 ? 4 : 3;
        std::vector<unsigned char> masks;
        if (!file->read(14 + 40, 4 * count, masks))
            return Utils::makeUnexpected(std::string("the BMP file ends before its bit fields"));
        for (std::size_t mask = 0; mask < count; ++mask)
            header.masks[mask] = std::uint32_t(unsignedValue(masks.data() + 4 * mask, 4, false));
    }
    return std::optional<BmpHeader>(header);
}

Utils::Expected<void> checkBmpLayout(std::string const& path)
{
    auto read = readBmpHeader(path);
    if (!read)
        return Utils::makeUnexpected(read.error());
    if (!*read)
        return {};    // no BMP file: the reader says so
    BmpHeader const& header = **read;
    auto const compression = header.compression;
    auto const bitsPerPixel = header.bitsPerPixel;
    // ITK's reader takes 8, 24 and 32 bits a pixel, and refused the others with its own words.
    if (compression != 1 && compression != 2 && bitsPerPixel != 8 && bitsPerPixel != 24 && bitsPerPixel != 32)
        return Utils::makeUnexpected(fmt::format("the BMP file has {} bit{} a pixel; BMP files of 8, 24 or 32 bits a pixel are read", bitsPerPixel,
                                                 bitsPerPixel == 1 ? "" : "s"));
    if (compression != 1 && compression != 2)
        return {};
    // Run-length data is decoded by ITK's reader, which reads the 40-byte header only.
    if (header.infoSize != 40)
        return Utils::makeUnexpected(fmt::format("the BMP file holds RLE{} data after an info header of {} bytes; RLE-compressed BMP files are read "
                                                 "with the 40-byte header only (save it uncompressed to import it)",
                                                 compression == 1 ? 8 : 4, header.infoSize));
    if (bitsPerPixel != (compression == 1 ? 8u : 4u))
        return Utils::makeUnexpected(fmt::format("the header gives RLE{} data {} bits a pixel", compression == 1 ? 8 : 4, bitsPerPixel));
    if (header.width <= 0 || header.height <= 0)
        return Utils::makeUnexpected(fmt::format("the header gives an RLE bitmap a size of {} x {}", header.width, header.height));
    if (header.imageBytes == 0)
        return Utils::makeUnexpected(std::string("the header gives no size for its RLE data"));
    auto file = PositionedFile::open(path);
    if (!file)
        return Utils::makeUnexpected(file.error());
    std::vector<unsigned char> data;
    if (!file->read(header.pixelOffset, header.imageBytes, data))
        return Utils::makeUnexpected(std::string("the file ends before its RLE data does"));
    return walkRunLengths(RunLengthWalk{header.width, header.height, compression == 2}, data);
}

bool hasGreyPalette(std::string const& path)
{
    auto read = readBmpHeader(path);
    auto file = PositionedFile::open(path);
    if (!read || !*read || !file)
        return false;
    BmpHeader const& header = **read;
    if (header.bitsPerPixel != 8)
        return false;
    std::size_t const colours = bmpPaletteColours(header);
    std::size_t const entryBytes = header.paletteEntryBytes();
    std::vector<unsigned char> palette;
    if (colours == 0 || !file->read(14 + header.infoSize, entryBytes * colours, palette))
        return false;
    // Entries are B, G, R (and a byte unused); grey where entry i is (i, i, i).
    for (std::size_t entry = 0; entry < colours; ++entry)
        for (std::size_t colour = 0; colour < 3; ++colour)
            if (palette[entryBytes * entry + colour] != entry)
                return false;
    return true;
}

}    // namespace Ombrelix::IO
