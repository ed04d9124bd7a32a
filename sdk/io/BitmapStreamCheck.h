#pragma once

#include "sdk/core/Expected.h"
#include "sdk/io/RasterFile.h"

#include <string>

namespace Ombrelix::IO {

/// Decodes a PNG or JPEG file once, row by row, with error handlers of our own, before ITK's readers see it.
///
/// ITK's PNG reader lets libpng abort the process on a damaged file (an invalid header, a bad checksum, a short
/// image stream), its JPEG reader crashes on some headers, and both deliver a cut-off or corrupt stream without an
/// error. Here every libpng error, and every libjpeg error or warning about damaged data (a premature end, corrupt or
/// extraneous data), fails with its reason; the image the header declares is checked against the image size limit
/// before decoding. BMP and TIFF files have their layout checked (`BitmapLayoutCheck.h`); other formats pass.
Utils::Expected<void> checkBitmapStream(RasterFileFormat format, std::string const& path);

}    // namespace Ombrelix::IO
