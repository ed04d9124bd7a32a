#pragma once

#include "sdk/core/Expected.h"
#include "sdk/core/RawBuffer.h"
#include "sdk/image/PixelType.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Raster files read and written through ITK's image IO classes, described without ITK types so that only
// RasterFile.cpp includes ITK.
namespace Ombrelix::IO {

enum class RasterFileFormat
{
    Nifti,
    MetaImage,
    Nrrd,
    Hdf5,
    Png,
    Jpeg,
    Bmp,
    Tiff,
};

/// The most channels (elements of one pixel) an image holds: what a project's own image files (.oxf) store.
inline constexpr int maxImageChannels = 4096;

/// Whether the format holds a spatial frame (origin, direction, 3D spacing) and several frames; the bitmap
/// formats hold one 2D frame and at most its pixel spacing.
bool holdsGeometry(RasterFileFormat format);

/// Layout and geometry of a raster: up to three spatial axes (unused ones have size 1) and frames along a fourth.
/// Voxels are stored x fastest, then y, z and frame, with the channels of a voxel side by side.
struct RasterHeader
{
    std::array<std::size_t, 3> size{1, 1, 1};
    std::size_t frames = 1;
    int channels = 1;
    PixelType pixelType = PixelType::UByte;
    std::array<double, 3> spacing{1.0, 1.0, 1.0};
    /// Spacing of the frames along the fourth (time) axis, in the file's unit; 1 where the file gives none.
    double frameSpacing = 1.0;
    /// World position (LPS, as in DICOM) of the first voxel's centre.
    std::array<double, 3> origin{0.0, 0.0, 0.0};
    /// Row-major 3x3 matrix whose columns are the world directions of the x, y and z axes.
    std::array<double, 9> direction{1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
    /// Value = stored * valueSlope + valueIntercept: NIfTI's scl_slope and scl_inter, read for integer voxels (which
    /// keep their stored type) and written.
    double valueSlope = 1.0;
    double valueIntercept = 0.0;
    /// What the user should know about how the file was read (a NIfTI file whose two placements disagree).
    std::vector<std::string> notes;
    /// The type the file stores its values in, where the reader hands them over as another (NIfTI scaled into floats).
    std::optional<PixelType> storedPixelType;

    std::size_t frameBytes() const;
};

/// Voxels in a block of memory of their own that holds them from `offset` on (a file header may come first).
struct VoxelsInBlock
{
    RawBuffer block;
    std::size_t offset = 0;
};

/// Memory for a block of `bytes` bytes (RawBuffer's constructor, or `RawBuffer::shared` for a reader process).
using BlockAllocator = std::function<RawBuffer(std::size_t bytes)>;

/// An opened raster file whose header has been read; the voxels are read on request.
class RasterFileReader
{
public:
    /// Reads the header; fails with the reason when the file is missing, not of the format or not supported. A PNG or
    /// JPEG picture whose pixels take more than `largestPictureBytes` (above 0) is refused by its header.
    static Utils::Expected<std::unique_ptr<RasterFileReader>> open(RasterFileFormat format, std::string const& path, std::uint64_t largestPictureBytes = 0);
    ~RasterFileReader();

    RasterHeader const& header() const { return m_header; }
    /// Reads every frame into `buffer`, which holds `header().frames * header().frameBytes()` bytes. Channel types
    /// that we do not store are converted: float64 to float32 (noted in `header().notes` where a value changes),
    /// 64-bit integers to 32-bit ones when every value fits.
    Utils::Expected<void> read(void* buffer);
    /// The voxels of every frame as `read` gives them, in a block from `allocate` that an image can take over without
    /// a copy, where the file allows that (NIfTI of the common layouts, compressed or not); nothing otherwise, and `read`
    /// is the way.
    std::optional<VoxelsInBlock> readInBlock(BlockAllocator const& allocate = {}) const;

private:
    struct Impl;
    RasterFileReader(std::unique_ptr<Impl> impl, RasterHeader header);

    std::unique_ptr<Impl> m_impl;
    RasterHeader m_header;
};

/// Writes the voxels described by `header` (frames > 1 need a format that holds geometry). The files are written
/// into a private folder beside the target by a child process, read back and only then moved beside the target
/// (a detached data file of ".mhd" and ".nhdr" before its header), so a failed or short write, a full disk or a
/// library that ends its process leaves the target as it was.
Utils::Expected<void> writeRasterFile(RasterFileFormat format, std::string const& path, RasterHeader const& header, void const* buffer);

}    // namespace Ombrelix::IO
