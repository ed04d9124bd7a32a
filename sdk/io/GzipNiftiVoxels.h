#pragma once

#include "sdk/core/Expected.h"
#include "sdk/io/RasterFile.h"
#include "sdk/io/RasterFileLength.h"

#include <optional>
#include <string>

namespace Ombrelix::IO {

/// Inflates a gzip-compressed single-file NIfTI-1 image with libdeflate: the compressed file is read whole and
/// inflated in one pass into one block, header and voxels, which the image can take over.
///
/// Only files whose voxels the general (ITK) reader would deliver byte for byte are read here: native byte order,
/// one channel of the type that `header` announces, no value scaling and voxels from "vox_offset" on. Other layouts,
/// and streams that hold more than header and voxels, give nothing, and the caller reads the file through the
/// general reader. A stream that is damaged (a wrong checksum or length in a gzip trailer) or ends before the voxels
/// do fails with the reason. The block comes from `allocate` (none: RawBuffer's constructor).
Utils::Expected<std::optional<VoxelsInBlock>> inflateGzipNifti(std::string const& path, RasterHeader const& header,
                                                               BlockAllocator const& allocate = {});

/// Reads an uncompressed single-file NIfTI-1 image into one block, header and voxels, with one read of the file, where
/// `inflateGzipNifti` would take its layout (the same checks of the header); nothing for other layouts and for
/// compressed files. A file that ends before the voxels do fails with the reason.
Utils::Expected<std::optional<VoxelsInBlock>> readPlainNifti(std::string const& path, RasterHeader const& header,
                                                             BlockAllocator const& allocate = {});

/// The NIfTI library reads NaN and infinities among float voxels as 0. Puts the file's own back into `voxels`, the
/// `count` values of its stored type (float32 or float64) as ITK hands them over (channels side by side), scaled as
/// the others were; files of other types are left alone.
Utils::Expected<void> restoreNonFiniteNiftiFloats(std::string const& path, void* voxels, std::size_t count, int channels, NiftiValueScaling scaling);

/// The pixel type that a NIfTI-1 or NIfTI-2 file (gzip-compressed or not) stores its voxels in, read from its
/// header; nothing for a header that cannot be read or a type that we do not hold.
std::optional<PixelType> niftiStoredPixelType(std::string const& path);

}    // namespace Ombrelix::IO
