#pragma once

#include "sdk/core/Expected.h"

#include <string>

// Checks of the layout of TIFF and BMP files, walked byte by byte before ITK's readers (libtiff, ITK's own BMP
// decoder) see them. Neither decodes pixels.
namespace Ombrelix::IO {

/// Walks the chain of image directories (IFDs) of a TIFF or BigTIFF file, each at most once: a directory that
/// points back to one seen before (libtiff counts such a chain for good), more than 100,000 directories, or one that
/// lies outside the file is refused. Tiles may be at most the image's size rounded up to 16 pixels (or 512) on each
/// side, and the image with one tile must fit the image size limit: libtiff allocates a whole tile to decode one.
Utils::Expected<void> checkTiffDirectories(std::string const& path);

/// Refuses uncompressed bitmaps of other than 8, 24 or 32 bits a pixel by their depth, and walks the run-length data
/// of an RLE8 or RLE4 bitmap: every run, absolute run and delta must stay inside the image's rows and columns, the
/// data inside the size the header gives, and the data must end with its end marker (ITK's decoder writes wherever
/// the runs point).
Utils::Expected<void> checkBmpLayout(std::string const& path);

/// Whether the file is a BMP image of 8 bits a pixel whose palette is the grey ramp (entry i is (i, i, i)): its
/// indices are grey values, and PIL reads it as one grey channel where ITK's reader expands the palette into RGB.
bool hasGreyPalette(std::string const& path);

}    // namespace Ombrelix::IO
