#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

// Byte-level helpers for tests that damage valid image files: reading and writing them whole, big- and little-endian
// fields, PNG chunk checksums (so that a changed header field reaches the decoder instead of failing its checksum),
// JPEG markers, and small BMP and TIFF files built byte by byte.
namespace Ombrelix::TestSupport {

inline std::string readBytes(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(std::string const& path, std::string const& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

inline void putBigEndian(std::string& bytes, std::size_t offset, std::uint32_t value, int width)
{
    for (int i = 0; i < width && offset + std::size_t(i) < bytes.size(); ++i)
        bytes[offset + std::size_t(i)] = char(value >> (8 * (width - 1 - i)));
}

inline std::uint32_t getBigEndian(std::string const& bytes, std::size_t offset, int width)
{
    std::uint32_t value = 0;
    for (int i = 0; i < width && offset + std::size_t(i) < bytes.size(); ++i)
        value = value << 8 | std::uint8_t(bytes[offset + std::size_t(i)]);
    return value;
}

inline std::uint32_t crc32(char const* data, std::size_t size)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i)
    {
        crc ^= std::uint8_t(data[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

/// Recomputes the checksum of every whole chunk of a PNG file.
inline void refreshPngChecksums(std::string& png)
{
    std::size_t offset = 8;
    while (offset + 12 <= png.size())
    {
        std::uint32_t const length = getBigEndian(png, offset, 4);
        if (length > png.size() - offset - 12)
            return;
        putBigEndian(png, offset + 8 + length, crc32(png.data() + offset + 4, 4 + length), 4);
        offset += 12 + length;
    }
}

/// The PNG with another width and height in its header (checksums refreshed): it declares that many pixels, which
/// never come.
inline std::string pngDeclaring(std::string png, std::uint32_t width, std::uint32_t height)
{
    putBigEndian(png, 16, width, 4);
    putBigEndian(png, 20, height, 4);
    refreshPngChecksums(png);
    return png;
}

/// Offset of the first JPEG marker FF `code`, or npos.
inline std::size_t findJpegMarker(std::string const& jpeg, unsigned char code)
{
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (std::uint8_t(jpeg[i]) == 0xFF && std::uint8_t(jpeg[i + 1]) == code)
            return i;
    return std::string::npos;
}

/// Offset of the JPEG frame header (SOF0, SOF1 or SOF2 marker), or npos.
inline std::size_t findJpegFrameHeader(std::string const& jpeg)
{
    for (unsigned char code : {0xC0, 0xC1, 0xC2})
        if (std::size_t const at = findJpegMarker(jpeg, code); at != std::string::npos)
            return at;
    return std::string::npos;
}

/// The JPEG with another width and height in its frame header: it declares that many pixels, which never come.
inline std::string jpegDeclaring(std::string jpeg, std::uint16_t width, std::uint16_t height)
{
    std::size_t const frame = findJpegFrameHeader(jpeg);
    putBigEndian(jpeg, frame + 5, height, 2);
    putBigEndian(jpeg, frame + 7, width, 2);
    return jpeg;
}

inline void appendLittleEndian(std::string& bytes, std::uint64_t value, int width)
{
    for (int i = 0; i < width; ++i)
        bytes += char(value >> (8 * i));
}

inline void putLittleEndian(std::string& bytes, std::size_t offset, std::uint64_t value, int width)
{
    for (int i = 0; i < width && offset + std::size_t(i) < bytes.size(); ++i)
        bytes[offset + std::size_t(i)] = char(value >> (8 * i));
}

inline std::uint64_t getLittleEndian(std::string const& bytes, std::size_t offset, int width)
{
    std::uint64_t value = 0;
    for (int i = width; i-- > 0;)
        value = value << 8 | std::uint8_t(offset + std::size_t(i) < bytes.size() ? bytes[offset + std::size_t(i)] : 0);
    return value;
}

/// A run-length encoded bitmap of 8 x 4 palette indices, 8 bits each (RLE8) or 4 (RLE4), whose data is `runs`:
/// pairs of a count and an index, or 0 and a code (0 end of line, 1 end of bitmap, 2 a move, more an absolute run).
inline std::string rleBitmap(bool fourBits, std::string const& runs)
{
    int const colours = fourBits ? 16 : 256;
    std::uint32_t const offset = 14 + 40 + 4 * std::uint32_t(colours);
    std::string bmp = "BM";
    for (std::uint64_t value : {std::uint64_t(offset + runs.size()), std::uint64_t(0), std::uint64_t(offset)})
        appendLittleEndian(bmp, value, 4);
    appendLittleEndian(bmp, 40, 4);
    appendLittleEndian(bmp, 8, 4);    // width
    appendLittleEndian(bmp, 4, 4);    // height, bottom-up
    appendLittleEndian(bmp, 1, 2);
    appendLittleEndian(bmp, fourBits ? 4 : 8, 2);
    appendLittleEndian(bmp, fourBits ? 2 : 1, 4);    // compression
    appendLittleEndian(bmp, runs.size(), 4);
    for (std::uint64_t value : {2835, 2835, colours, colours})
        appendLittleEndian(bmp, value, 4);
    for (int index = 0; index < colours; ++index)
        appendLittleEndian(bmp, std::uint64_t(index * (256 / colours)) * 0x010101u, 4);
    return bmp + runs;
}

/// A little-endian 8-bit grey TIFF of 16 x 16 pixels stored as one tile of `tileSide` x `tileSide` pixels, whose
/// 256 bytes follow the header.
inline std::string tiledTiff(std::uint32_t tileSide)
{
    std::string tiff("II*\0", 4);
    appendLittleEndian(tiff, 8 + 256, 4);
    for (int i = 0; i < 256; ++i)
        tiff += char(i);
    struct Entry
    {
        std::uint16_t tag;
        std::uint16_t type;    // 3 SHORT, 4 LONG
        std::uint32_t value;
    };
    Entry const entries[] = {{256, 3, 16}, {257, 3, 16}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1}, {277, 3, 1}, {284, 3, 1},
                             {322, 4, tileSide}, {323, 4, tileSide}, {324, 4, 8}, {325, 4, 256}};
    appendLittleEndian(tiff, std::size(entries), 2);
    for (Entry const& entry : entries)
    {
        appendLittleEndian(tiff, entry.tag, 2);
        appendLittleEndian(tiff, entry.type, 2);
        appendLittleEndian(tiff, 1, 4);
        appendLittleEndian(tiff, entry.value, 4);
    }
    appendLittleEndian(tiff, 0, 4);    // no next directory
    return tiff;
}

}    // namespace Ombrelix::TestSupport
