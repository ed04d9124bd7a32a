#pragma once

#include "sdk/core/Expected.h"
#include "sdk/io/RasterFile.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace Ombrelix::IO {

/// A value of T from its bytes, stored in this machine's byte order or, when `reversed`, in the other.
template <class T>
T fromBytes(unsigned char const* bytes, bool reversed)
{
    unsigned char ordered[sizeof(T)];
    for (std::size_t i = 0; i < sizeof(T); ++i)
        ordered[i] = bytes[reversed ? sizeof(T) - 1 - i : i];
    T value;
    std::memcpy(&value, ordered, sizeof(T));
    return value;
}

/// Checks that a file whose header has been read holds all of its `voxelBytes` of voxel data.
///
/// ITK's readers of NIfTI, MetaImage and BMP files fill what is missing from a cut-off file without an error;
/// this check finds such files from their headers and lengths. MetaImage data in detached files must be exactly
/// the declared size, and compressed MetaImage data is inflated (not kept) and must give exactly the voxels.
/// Gzip-compressed NIfTI files pass here: they are checked whole where they are inflated (`checkNiftiGzipStream`).
/// Formats whose readers detect it themselves, and RLE bitmaps (checked as they are decoded), pass.
Utils::Expected<void> checkFileLength(RasterFileFormat format, std::string const& path, std::uint64_t voxelBytes);

/// Inflates a gzip-compressed NIfTI file whole, without keeping it: every member must end with its checksum and
/// length right, and together they must hold the header, its extensions and the voxels the header declares (bytes
/// after the last member are ignored, as gzip readers do). Passes uncompressed files. zlib's reader, which the NIfTI
/// library uses, delivers a cut-off stream without complaint and the library pads the rest with zeros.
Utils::Expected<void> checkNiftiGzipStream(std::string const& path, std::uint64_t voxelBytes);

/// Fails unless the gzip file at `path` inflates whole, every member with its checksum and length right.
Utils::Expected<void> checkWholeGzipFile(std::string const& path);

/// Checks a NIfTI header before ITK reads it: sizes (ITK reads a size of zero or less as one, so the file would load
/// as another image), spacings (ITK takes any), a placement (quaternion, offsets, matrix rows) that is not finite or
/// beyond 1e9, a "bitpix" other than the "datatype" takes, colour voxels with a scaling, a "scl_inter" that is not
/// finite beside a "scl_slope" that applies, and header extensions beyond 64 MiB.
Utils::Expected<void> checkNiftiGeometry(std::string const& path);

/// How a NIfTI header maps its stored values to the values meant: value = stored * slope + intercept. A "scl_slope" of
/// 0 or one that is not finite scales nothing (the NIfTI standard and nibabel keep the stored values and type then).
struct NiftiValueScaling
{
    double slope = 1.0;
    double intercept = 0.0;

    bool scales() const { return slope != 1.0 || intercept != 0.0; }
};

/// Why values scaled by `slope` and `intercept` that run from `low` to `high` cannot be held, naming that range: an image
/// holds no value past the largest 32-bit float (where the scaling would make infinities the file does not hold).
/// Empty when they can.
std::optional<std::string> scaledPastLargestFloat(double slope, double intercept, double low, double high);

/// The "datatype" of a NIfTI-1 file and the scaling of its values.
struct NiftiStoredValues
{
    int datatype = 0;
    NiftiValueScaling scaling;

    /// Whether the voxels are 32- or 64-bit floats, which may hold values that are not finite.
    bool floats() const { return datatype == 16 || datatype == 64; }
};

/// The stored type and scaling of the NIfTI-1 file at `path` (plain or gzip-compressed); nothing where the header
/// cannot be read or its scaling has no meaning (`checkNiftiGeometry` says why).
std::optional<NiftiStoredValues> readNiftiStoredValues(std::string const& path);

/// Fails, naming the header's `field`, unless the columns of the row-major 3 x 3 direction matrix are finite and span
/// the space: a singular matrix (two equal axes, an axis of zeros) places the image nowhere.
Utils::Expected<void> checkAxesSpanSpace(std::string const& field, std::array<double, 9> const& matrix);

/// Whether the (possibly gzip-compressed) file starts with a NIfTI-2 header.
bool isNifti2(std::string const& path);

/// Checks "NDims" (1 to 4), "DimSize" (positive 32-bit sizes), the direction matrix and the length of field names of
/// a MetaImage header before ITK reads it: its reader takes any count of dimensions (a huge one keeps it busy for
/// good), any direction matrix (a singular one places the image nowhere) and copies an unknown field name into a
/// fixed buffer.
Utils::Expected<void> checkMetaImageGeometry(std::string const& path);

}    // namespace Ombrelix::IO
