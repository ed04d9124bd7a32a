#pragma once

#include "sdk/core/Expected.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// Checks of the layout of TIFF and BMP files, walked byte by byte before ITK's readers (libtiff, ITK's own BMP
// decoder) see them. Neither decodes pixels.
namespace Ombrelix::IO {

/// Walks the chain of image directories (IFDs) of a TIFF or BigTIFF file, each at most once: a directory that
/// points back to one seen before (libtiff counts such a chain for good), more than 100,000 directories, or one that
/// lies outside the file is refused. Tiles may be at most the image's size rounded up to 16 pixels (or 512) on each
/// side, and the image with one tile must fit the image size limit: libtiff allocates a whole tile to decode one.
Utils::Expected<void> checkTiffDirectories(std::string const& path);

/// The fields of a BMP file's headers that decide how its pixels are laid out, from any of its info headers: the
/// OS/2 1.x core header (12 bytes: 16-bit sizes, no compression, palette entries of 3 bytes) and the Windows and OS/2
/// 2.x ones of 40 bytes and more (version 4 and 5 of 108 and 124 bytes, as ImageMagick writes them by default), whose
/// extra fields (colour masks, colour space) follow the same first 40 bytes.
struct BmpHeader
{
    std::uint32_t pixelOffset = 0;    ///< "bfOffBits"
    std::uint32_t infoSize = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;    ///< negative for rows stored top-down
    std::uint32_t bitsPerPixel = 0;
    std::uint32_t compression = 0;    ///< 0 none, 1 RLE8, 2 RLE4, 3 bit fields
    std::uint32_t imageBytes = 0;     ///< "biSizeImage"
    std::uint32_t coloursUsed = 0;
    /// The red, green, blue and alpha masks of bit fields, from the header or after a 40-byte one (0 where absent).
    std::array<std::uint32_t, 4> masks{};

    static constexpr std::uint32_t coreHeaderSize = 12;
    bool core() const { return infoSize == coreHeaderSize; }
    std::size_t paletteEntryBytes() const { return core() ? 3 : 4; }
    std::uint64_t rows() const { return std::uint64_t(height < 0 ? -height : height); }
    /// Bytes of one stored row, padded to four bytes.
    std::uint64_t stride() const { return (std::uint64_t(width < 0 ? -width : width) * bitsPerPixel + 31) / 32 * 4; }
};

/// The entries of an 8-bit BMP file's palette: as many as the header names (256 where it names none, as an OS/2
/// 1.x header never does), at most 256 and at most what lies between the headers and the pixels.
std::size_t bmpPaletteColours(BmpHeader const& header);

/// The headers of a BMP file; nothing where it does not start with "BM" (the reader then says it is no BMP file).
/// Fails where the headers are cut off or the info header has a size no BMP version has.
Utils::Expected<std::optional<BmpHeader>> readBmpHeader(std::string const& path);

/// Refuses uncompressed bitmaps of other than 8, 24 or 32 bits a pixel by their depth, and walks the run-length data
/// of an RLE8 or RLE4 bitmap: every run, absolute run and delta must stay inside the image's rows and columns, the
/// data inside the size the header gives, and the data must end with its end marker (ITK's decoder writes wherever
/// the runs point).
Utils::Expected<void> checkBmpLayout(std::string const& path);

/// Whether the file is a BMP image of 8 bits a pixel whose palette is the grey ramp (entry i is (i, i, i)): its
/// indices are grey values, and PIL reads it as one grey channel where ITK's reader expands the palette into RGB.
bool hasGreyPalette(std::string const& path);

}    // namespace Ombrelix::IO
