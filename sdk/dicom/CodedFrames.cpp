#include "sdk/dicom/CodedFrames.h"

#include <fmt/core.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <set>

namespace Ombrelix::Dicom {

namespace {

std::uint32_t bigEndian(unsigned char const* bytes, int count)
{
    std::uint32_t value = 0;
    for (int index = 0; index < count; ++index)
        value = (value << 8) | bytes[index];
    return value;
}

std::uint32_t littleEndian32(unsigned char const* bytes)
{
    return std::uint32_t(bytes[0]) | (std::uint32_t(bytes[1]) << 8) | (std::uint32_t(bytes[2]) << 16) | (std::uint32_t(bytes[3]) << 24);
}

/// Start-of-frame markers: the JPEG processes (not DHT, JPG and DAC, which share the range) and JPEG-LS.
bool isStartOfFrame(unsigned char marker)
{
    return (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc) || marker == 0xf7;
}

std::optional<CodedFrameSize> jpegFrameSize(unsigned char const* data, std::size_t size)
{
    std::size_t position = 2;
    while (position + 4 <= size)
    {
        if (data[position] != 0xff)
            return std::nullopt;
        unsigned char const marker = data[position + 1];
        if (marker == 0xff)
        {
            ++position;    // fill byte
            continue;
        }
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8))
        {
            position += 2;
            continue;
        }
        if (marker == 0xd9 || marker == 0xda)
            return std::nullopt;    // the image ends or its scan starts before any frame header
        std::size_t const length = bigEndian(data + position + 2, 2);
        if (length < 2 || position + 2 + length > size)
            return std::nullopt;
        if (isStartOfFrame(marker))
        {
            if (length < 8)
                return std::nullopt;
            unsigned char const* frame = data + position + 4;
            return CodedFrameSize{int(bigEndian(frame + 3, 2)), int(bigEndian(frame + 1, 2)), frame[5], frame[0]};
        }
        position += 2 + length;
    }
    return std::nullopt;
}

/// SOC followed by SIZ.
std::optional<CodedFrameSize> jpeg2000FrameSize(unsigned char const* data, std::size_t size)
{
    if (size < 4 + 38 + 3 || bigEndian(data, 2) != 0xff4f || bigEndian(data + 2, 2) != 0xff51)
        return std::nullopt;
    // The SIZ segment after its marker: Lsiz, Rsiz, Xsiz, Ysiz, XOsiz, YOsiz, the tile sizes and offsets, Csiz, then
    // each component's Ssiz.
    unsigned char const* siz = data + 4;
    std::uint32_t const width = bigEndian(siz + 4, 4);
    std::uint32_t const height = bigEndian(siz + 8, 4);
    std::uint32_t const left = bigEndian(siz + 12, 4);
    std::uint32_t const top = bigEndian(siz + 16, 4);
    if (left > width || top > height)
        return std::nullopt;
    int const components = int(bigEndian(siz + 36, 2));
    int const precision = (siz[38] & 0x7f) + 1;
    return CodedFrameSize{width - left, height - top, components, precision};
}

/// The codestream box of a JP2 file.
std::optional<CodedFrameSize> jp2FrameSize(unsigned char const* data, std::size_t size)
{
    std::size_t position = 0;
    while (position + 8 <= size)
    {
        std::uint64_t length = bigEndian(data + position, 4);
        std::size_t header = 8;
        if (length == 1)
        {
            if (position + 16 > size)
                return std::nullopt;
            length = (std::uint64_t(bigEndian(data + position + 8, 4)) << 32) | bigEndian(data + position + 12, 4);
            header = 16;
        }
        else if (length == 0)
            length = size - position;
        if (length < header || length > size - position)
            return std::nullopt;
        if (std::memcmp(data + position + 4, "jp2c", 4) == 0)
            return jpeg2000FrameSize(data + position + header, std::size_t(length) - header);
        position += std::size_t(length);
    }
    return std::nullopt;
}

bool isJp2(unsigned char const* data, std::size_t size)
{
    static constexpr unsigned char signature[] = {0, 0, 0, 0x0c, 'j', 'P', ' ', ' ', 0x0d, 0x0a, 0x87, 0x0a};
    return size >= sizeof(signature) && std::memcmp(data, signature, sizeof(signature)) == 0;
}

/// Whether a fragment begins a JPEG, JPEG-LS or JPEG 2000 frame (entropy-coded data cannot hold these markers).
bool beginsFrame(unsigned char const* data, std::size_t size)
{
    return (size >= 2 && data[0] == 0xff && data[1] == 0xd8) || (size >= 4 && bigEndian(data, 4) == 0xff4fff51) || isJp2(data, size);
}

bool isRle(std::string const& syntax)
{
    return syntax == "1.2.840.10008.1.2.5";
}

bool isJpegFamily(std::string const& syntax)
{
    static std::set<std::string> const syntaxes = {
        "1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.51", "1.2.840.10008.1.2.4.57", "1.2.840.10008.1.2.4.70",    // JPEG
        "1.2.840.10008.1.2.4.80", "1.2.840.10008.1.2.4.81",                                                          // JPEG-LS
        "1.2.840.10008.1.2.4.90", "1.2.840.10008.1.2.4.91", "1.2.840.10008.1.2.4.92", "1.2.840.10008.1.2.4.93",    // JPEG 2000
    };
    return syntaxes.count(syntax) > 0;
}

std::string describe(std::int64_t columns, std::int64_t rows, int components)
{
    return fmt::format("{} x {} pixels of {} sample{}", columns, rows, components, components == 1 ? "" : "s");
}

/// One segment for each byte of every sample.
int rleSegments(DeclaredImage const& image)
{
    return image.samples * std::max(1, image.bitsAllocated / 8);
}

Ombrelix::Utils::Expected<void> checkRleFrame(Fragment const& fragment, int frame, DeclaredImage const& image)
{
    auto const* data = reinterpret_cast<unsigned char const*>(fragment.data);
    int const segments = rleSegments(image);
    if (fragment.size < 64 || littleEndian32(data) != std::uint32_t(segments))
        return Ombrelix::Utils::makeUnexpected(fmt::format("its RLE frame {} does not hold the {} segments of its image", frame, segments));
    std::size_t const plane = std::size_t(image.columns) * std::size_t(image.rows);
    for (int segment = 0; segment < segments; ++segment)
    {
        std::size_t const begin = littleEndian32(data + 4 + 4 * segment);
        std::size_t const end = segment + 1 < segments ? littleEndian32(data + 8 + 4 * segment) : fragment.size;
        if (begin < 64 || begin > end || end > fragment.size || rleDecodedLength(data + begin, end - begin) < plane)
            return Ombrelix::Utils::makeUnexpected(fmt::format("its RLE frame {} holds less than {} x {} pixels", frame, image.columns, image.rows));
    }
    return {};
}

}    // namespace

std::optional<CodedFrameSize> codedFrameSize(char const* data, std::size_t size)
{
    auto const* bytes = reinterpret_cast<unsigned char const*>(data);
    if (size >= 2 && bytes[0] == 0xff && bytes[1] == 0xd8)
        return jpegFrameSize(bytes, size);
    if (isJp2(bytes, size))
        return jp2FrameSize(bytes, size);
    return jpeg2000FrameSize(bytes, size);
}

std::size_t rleDecodedLength(unsigned char const* segment, std::size_t size)
{
    std::size_t decoded = 0;
    std::size_t position = 0;
    while (position < size)
    {
        auto const control = static_cast<signed char>(segment[position++]);
        if (control >= 0)
        {
            std::size_t const literal = std::min<std::size_t>(std::size_t(control) + 1, size - position);
            decoded += literal;
            position += literal;
        }
        else if (control != -128 && position < size)
        {
            decoded += std::size_t(1 - control);
            ++position;
        }
    }
    return decoded;
}

Ombrelix::Utils::Expected<void> checkCodedFrames(std::vector<Fragment> const& fragments, std::string const& transferSyntax, DeclaredImage const& image)
{
    if (isRle(transferSyntax))
    {
        // A frame's header has room for the offsets of 15 segments; GDCM decodes 1 and 3 samples only.
        int const segments = rleSegments(image);
        if (segments > 15)
            return Ombrelix::Utils::makeUnexpected(
                fmt::format("its RLE frames would need {} segments, one per byte of every sample, more than the 15 RLE has", segments));
        if (image.samples != 1 && image.samples != 3)
            return Ombrelix::Utils::makeUnexpected(fmt::format("its RLE frames of {} samples per pixel are not supported", image.samples));
        // GDCM interleaves the byte segments of colour samples wider than a byte in the wrong order: every pixel would
        // come out with its colours exchanged and its bytes mixed.
        if (image.samples == 3 && image.bitsAllocated > 8)
            return Ombrelix::Utils::makeUnexpected(fmt::format("its RLE frames of {}-bit colour samples are not supported", image.bitsAllocated));
        if (fragments.size() != std::size_t(image.frames))
            return Ombrelix::Utils::makeUnexpected(
                fmt::format("its RLE data holds {} fragments for {} frames (one each)", fragments.size(), image.frames));
        for (std::size_t frame = 0; frame < fragments.size(); ++frame)
            if (auto checked = checkRleFrame(fragments[frame], int(frame + 1), image); !checked)
                return checked;
        return {};
    }
    if (!isJpegFamily(transferSyntax))
        return {};
    int frame = 0;
    for (Fragment const& fragment : fragments)
    {
        auto const* bytes = reinterpret_cast<unsigned char const*>(fragment.data);
        if (!beginsFrame(bytes, fragment.size))
            continue;
        ++frame;
        if (frame > image.frames)
            break;
        auto const size = codedFrameSize(fragment.data, fragment.size);
        if (!size)
            return Ombrelix::Utils::makeUnexpected(fmt::format("its compressed frame {} has no readable frame header", frame));
        if (size->columns != image.columns || size->rows != image.rows || size->components != image.samples || size->precision > image.bitsAllocated)
            return Ombrelix::Utils::makeUnexpected(fmt::format("its compressed frame {} holds {} ({} bits), not the {} ({} bits allocated) of its header", frame,
                                                               describe(size->columns, size->rows, size->components), size->precision,
                                                               describe(image.columns, image.rows, image.samples), image.bitsAllocated));
    }
    if (frame != image.frames)
        return Ombrelix::Utils::makeUnexpected(fmt::format("its compressed data holds {} frame{}, not the {} of its header", frame, frame == 1 ? "" : "s", image.frames));
    return {};
}

}    // namespace Ombrelix::Dicom
