#pragma once

#include "sdk/core/Expected.h"
#include "sdk/io/RasterFile.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Ombrelix::IO {

/// Files read here instead of by ITK's readers, with the values and channels that tifffile, PIL and h5py give:
/// - every TIFF file (`openTiffSamples`): ITK's reader took tiles and separate planes through libtiff's RGBA interface
///   (8 bits a sample and an alpha channel added), read several samples of other photometric interpretations as one
///   channel and pages of other sizes as the first page's.
/// - uncompressed BMP files of 8, 24 and 32 bits a pixel with any info header (ITK's reader takes the 40-byte one
///   alone, misread OS/2 1.x ones and handed 32-bit pixels (B, G, R and an unused byte) over as [X, R, G, B]): 32 bits
///   as R, G, B, or R, G, B, A where bit fields name the fourth byte alpha (bit fields of another layout are refused),
///   8 bits as one grey channel where the palette is the grey ramp and as the palette's colours otherwise.
/// - every PNG file (`openPngSamples`): ITK's reader shifted the values by the significant bits of an sBIT chunk and
///   added an alpha channel where tRNS names a transparent grey or colour; PIL and OpenCV give neither.
/// - JPEG files of CMYK inks (`openJpegCmykSamples`), which ITK's reader gave as the complements of PIL's.
/// - HDF5 images of big-endian voxels (`openBigEndianHdf5`), which ITK's reader refused by the id of their type.
/// Every other file (RLE-compressed BMP files, JPEG files of grey and colour, HDF5 files of this machine's order) is
/// left to ITK's readers.
/// The reading note of an image whose channels are CMYK inks.
std::string inksNote(int channels);

class BitmapSamples
{
public:
    /// The reader of the file at `path` where it is one of those above; null for any other file. Fails where the
    /// file is one of them but cannot be read (a TIFF layout that is not read, a library error).
    static Utils::Expected<std::unique_ptr<BitmapSamples>> open(RasterFileFormat format, std::string const& path);
    virtual ~BitmapSamples() = default;

    /// Size (width, height, slices), channels and pixel type of what `read` gives.
    RasterHeader const& layout() const { return m_layout; }
    /// What reading holds besides the image (a strip or a tile of the file).
    virtual std::uint64_t workingBytes() const = 0;
    /// Reads every slice into `buffer`, which holds the whole image: x fastest, channels side by side.
    virtual Utils::Expected<void> read(void* buffer) const = 0;
    /// What the user should know of the values `read` gave (how they were changed to be held), once it has read.
    virtual std::vector<std::string> notesOfReading() const { return {}; }

protected:
    explicit BitmapSamples(RasterHeader layout) : m_layout(std::move(layout)) {}

private:
    RasterHeader m_layout;
};

}    // namespace Ombrelix::IO
