#pragma once

#include "sdk/core/Expected.h"
#include "sdk/io/RasterFile.h"

#include <cstdint>
#include <string>

namespace Ombrelix::IO {

/// Checks that a file whose header has been read holds all of its `voxelBytes` of voxel data.
///
/// ITK's readers of NIfTI, MetaImage and BMP files fill what is missing from a cut-off file without an error;
/// this check finds such files from their headers and lengths. Formats whose readers detect it themselves, and
/// layouts it cannot judge (compressed MetaImage data without a stored size, RLE bitmaps, file lists), pass.
Utils::Expected<void> checkFileLength(RasterFileFormat format, std::string const& path, std::uint64_t voxelBytes);

/// Checks the sizes and spacings of a NIfTI header before ITK reads it: ITK reads a size of zero or less as one (so
/// the file would load as another image) and takes any spacing.
/// Also refuses a placement (quaternion, offsets, matrix rows) that is not finite or beyond 1e9.
Utils::Expected<void> checkNiftiGeometry(std::string const& path);

/// Whether the (possibly gzip-compressed) file starts with a NIfTI-2 header.
bool isNifti2(std::string const& path);

/// Checks "NDims" (1 to 4) and "DimSize" (positive 32-bit sizes) of a MetaImage header before ITK reads it: its reader
/// takes any count of dimensions, and a huge one keeps it busy for good.
Utils::Expected<void> checkMetaImageGeometry(std::string const& path);

}    // namespace Ombrelix::IO
