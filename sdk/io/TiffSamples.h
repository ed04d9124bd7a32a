#pragma once

#include "sdk/io/BitmapSamples.h"

namespace Ombrelix::IO {

/// The reader of a TIFF file. It decides from each page's tags (photometric interpretation, bits and format of the
/// samples, samples a pixel, planar configuration, compression, size) whether the page is one it reads, and reads
/// those with the values, channels and types that tifffile gives: every sample a channel, every page a slice, the
/// values as stored. Every other file is refused by the page, tag and value that stop it. Null where libtiff cannot
/// open the file at all (ITK's reader then says why).
Utils::Expected<std::unique_ptr<BitmapSamples>> openTiffSamples(std::string const& path);

}    // namespace Ombrelix::IO
