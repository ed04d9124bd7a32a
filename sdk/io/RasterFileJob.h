#pragma once

#include "sdk/core/Expected.h"
#include "sdk/io/RasterFile.h"
#include "sdk/io/ReaderProcess.h"

#include <functional>
#include <string>

// Raster files (NIfTI, MetaImage, NRRD, HDF5, PNG, JPEG, BMP, TIFF) decoded in a reader process.
namespace Ombrelix::IO {

/// The job that decodes a raster file: `RasterFileReader` with all its checks, in the reader process.
inline constexpr char const* rasterFileJob = "raster file";

/// Puts `header` into a raster job's answer, as the caller reads it back.
void putRasterHeader(ReaderMessage& message, RasterHeader const& header);

/// Registers the jobs of this folder in the reader process.
void addRasterFileJobs();

/// A raster file decoded by a reader process: its header and the voxels of every frame, in the shared block from
/// `offset` on (as `RasterFileReader::read` gives them).
struct DecodedRasterFile
{
    RasterHeader header;
    ReaderBlock voxels;
    std::size_t offset = 0;
};

/// Decodes the file in `reader`, or in one lent by `borrowReader` when null. Missing files and files that are not
/// regular are refused here, before any reader is asked; a PNG or JPEG picture larger than `largestPictureBytes`
/// (above 0) is refused by its header (`RasterFileReader::open`). An answer whose image cannot be (no voxels, frames
/// whose bytes overflow or pass its block, a spacing that is not usable (`isUsableSpacing`), a placement not finite or
/// beyond 32-bit floats, directions that do not span the space, channels an image cannot hold, a pixel type no image
/// has, more notes than a header carries) is refused naming the file, before anything is built from it; its notes are
/// taken as `readerText` shows them. `keepGoing`, when given, is asked while the reader works; when it says no, the
/// reader is ended and the file comes back "'<path>' was not read: canceled". The reader reads the file and its
/// detached data; `alsoReads` names what else the same reader may read for later files (the folder of the pictures
/// it decodes one after another).
Utils::Expected<DecodedRasterFile> decodeRasterFile(RasterFileFormat format, std::string const& path, ReaderProcess* reader = nullptr,
                                                    std::uint64_t largestPictureBytes = 0, std::function<bool()> const& keepGoing = {},
                                                    std::vector<std::string> alsoReads = {});

}    // namespace Ombrelix::IO
