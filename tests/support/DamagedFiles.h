#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

// Byte-level helpers for tests that damage valid image files: reading and writing them whole, big-endian fields,
// PNG chunk checksums (so that a changed header field reaches the decoder instead of failing its checksum) and JPEG
// markers.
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

}    // namespace Ombrelix::TestSupport
