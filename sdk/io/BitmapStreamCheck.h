#pragma once

#include "sdk/core/Expected.h"
#include "sdk/io/BitmapSamples.h"
#include "sdk/io/RasterFile.h"

#include <cstdint>
#include <string>

namespace Ombrelix::IO {

/// Decodes a PNG or JPEG file once, row by row, with error handlers of our own, before ITK's readers see it.
///
/// ITK's PNG reader lets libpng abort the process on a damaged file (an invalid header, a bad checksum, a short
/// image stream), its JPEG reader crashes on some headers, and both deliver a cut-off or corrupt stream without an
/// error. Here every libpng error, and every libjpeg error or warning about damaged data (a premature end, corrupt or
/// extraneous data), fails with its reason; the image the header declares is checked against the image size limit,
/// and against `largestPictureBytes` where that is above 0 (`checkPictureSize`), before decoding. BMP and TIFF files
/// have their layout checked (`BitmapLayoutCheck.h`); other formats pass.
Utils::Expected<void> checkBitmapStream(RasterFileFormat format, std::string const& path, std::uint64_t largestPictureBytes = 0);

/// Refuses a picture whose pixels take more than `largestPictureBytes` (0: any size passes), saying how large it is:
/// pictures from outside (thumbnails, the images of instructions) are shown small, and a small compressed file can
/// declare a gigabyte of them.
Utils::Expected<void> checkPictureSize(std::uint64_t width, std::uint64_t height, std::uint64_t bytes, std::uint64_t largestPictureBytes);

/// The reader of a PNG file, with the values and channels PIL gives (see `BitmapSamples`).
Utils::Expected<std::unique_ptr<BitmapSamples>> openPngSamples(std::string const& path);

/// The reader of a JPEG file of CMYK or YCCK components, with the inks PIL gives; null for every other JPEG file.
Utils::Expected<std::unique_ptr<BitmapSamples>> openJpegCmykSamples(std::string const& path);

}    // namespace Ombrelix::IO
