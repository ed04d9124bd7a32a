#include "sdk/io/RasterFileLength.h"
#include "sdk/io/DetachedDataFiles.h"

#include "sdk/core/String.h"

#include <fmt/core.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <memory>
#include <optional>
#include <vector>

namespace Ombrelix::IO {

namespace {

Utils::Unexpected<std::string> cutOff()
{
    return Utils::makeUnexpected(std::string("the file ends before its voxel data does"));
}

std::optional<std::uint64_t> fileSize(std::filesystem::path const& path)
{
    std::error_code error;
    auto size = std::filesystem::file_size(path, error);
    return error ? std::nullopt : std::optional<std::uint64_t>(size);
}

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

/// Values stored little-endian (BMP, the gzip trailer).
template <class T>
T littleEndian(unsigned char const* bytes)
{
    T value = 0;
    for (std::size_t i = sizeof(T); i-- > 0;)
        value = T(value << 8 | bytes[i]);
    return value;
}

/// Whether the (possibly gzip-compressed) open file holds at least `needed` bytes.
bool holdsBytes(gzFile file, std::string const& path, std::uint64_t needed)
{
    if (gzdirect(file))
        return fileSize(path).value_or(0) >= needed;
    // The gzip trailer holds the uncompressed size modulo 2^32; when it does not match, count by decompressing
    // (a file of several gzip members or with trailing bytes may still hold enough).
    std::ifstream raw(path, std::ios::binary);
    unsigned char trailer[4] = {};
    if (raw.seekg(-4, std::ios::end) && raw.read(reinterpret_cast<char*>(trailer), 4) && littleEndian<std::uint32_t>(trailer) == std::uint32_t(needed))
        return true;
    if (gzrewind(file) != 0)
        return false;
    std::vector<char> chunk(1 << 20);
    std::uint64_t count = 0;
    while (count < needed)
    {
        int const read = gzread(file, chunk.data(), unsigned(chunk.size()));
        if (read <= 0)
            return false;
        count += std::uint64_t(read);
    }
    return true;
}

/// The bytes of voxel data that a NIfTI header describes (its dimensions times "bitpix"), or nothing when they are
/// not plain to see. The reader may deliver another size: scaled values come as floats.
template <class Extent>
std::optional<std::uint64_t> storedVoxelBytes(unsigned char const* header, std::size_t dimOffset, std::size_t bitpixOffset, bool reversed)
{
    auto const dimensions = fromBytes<Extent>(header + dimOffset, reversed);
    auto const bitsPerVoxel = fromBytes<std::int16_t>(header + bitpixOffset, reversed);
    if (dimensions < 1 || dimensions > 7 || bitsPerVoxel < 8 || bitsPerVoxel % 8 != 0)
        return std::nullopt;
    std::uint64_t bytes = std::uint64_t(bitsPerVoxel / 8);
    for (int axis = 1; axis <= int(dimensions); ++axis)
    {
        auto const extent = fromBytes<Extent>(header + dimOffset + sizeof(Extent) * std::size_t(axis), reversed);
        if (extent < 1 || std::uint64_t(extent) > (std::uint64_t(1) << 40) / bytes)
            return std::nullopt;
        bytes *= std::uint64_t(extent);
    }
    return bytes;
}

/// An opened (possibly gzip-compressed) NIfTI file and its first bytes: room for a NIfTI-2 header, `read` of them
/// filled; "sizeof_hdr" (348 for NIfTI-1, 540 for NIfTI-2) tells the version and the byte order.
struct OpenedNifti
{
    std::unique_ptr<gzFile_s, decltype(&gzclose)> file{nullptr, &gzclose};
    unsigned char bytes[540] = {};
    int read = 0;
    bool nifti2 = false;
    bool reversed = false;
};

Utils::Expected<std::unique_ptr<OpenedNifti>> openNifti(std::string const& path)
{
    auto nifti = std::make_unique<OpenedNifti>();
    nifti->file.reset(gzopen(path.c_str(), "rb"));
    if (!nifti->file)
        return Utils::makeUnexpected(std::string("the file cannot be opened"));
    nifti->read = gzread(nifti->file.get(), nifti->bytes, sizeof(nifti->bytes));
    if (nifti->read < 348)
        return Utils::makeUnexpected(std::string("the header is cut off"));
    for (bool reversed : {false, true})
    {
        auto const size = fromBytes<std::int32_t>(nifti->bytes, reversed);
        if (size == 348 || (size == 540 && nifti->read == 540))
        {
            nifti->nifti2 = size == 540;
            nifti->reversed = reversed;
            return nifti;
        }
    }
    return Utils::makeUnexpected(std::string("the header has no valid size"));
}

}    // namespace

bool isNifti2(std::string const& path)
{
    auto nifti = openNifti(path);
    return nifti && (*nifti)->nifti2;
}

namespace {

/// The voxels start at the header's "vox_offset".
Utils::Expected<void> checkNifti(std::string const& path, std::uint64_t voxelBytes)
{
    auto nifti = openNifti(path);
    if (!nifti)
        return Utils::makeUnexpected(nifti.error());
    OpenedNifti const& header = **nifti;
    std::uint64_t voxelOffset = 0;
    if (!header.nifti2)
    {
        float const offset = fromBytes<float>(header.bytes + 108, header.reversed);
        // Also catches NaN; offsets beyond any file size fail the length check below.
        voxelOffset = offset >= 352.0f ? std::uint64_t(std::min(offset, 1e18f)) : 352;
        voxelBytes = storedVoxelBytes<std::int16_t>(header.bytes, 40, 72, header.reversed).value_or(voxelBytes);
    }
    else
    {
        voxelOffset = std::uint64_t(std::clamp<std::int64_t>(fromBytes<std::int64_t>(header.bytes + 168, header.reversed), 544, std::int64_t(1e18)));
        voxelBytes = storedVoxelBytes<std::int64_t>(header.bytes, 16, 14, header.reversed).value_or(voxelBytes);
    }
    if (!holdsBytes(header.file.get(), path, voxelOffset + voxelBytes))
        return cutOff();
    return {};
}

/// "dim" and "pixdim" as the header stores them (NIfTI-1: 16-bit sizes and float spacings, NIfTI-2: 64-bit and
/// double).
template <class Extent, class Spacing>
Utils::Expected<void> checkNiftiAxes(unsigned char const* header, std::size_t dimOffset, std::size_t pixdimOffset, bool reversed)
{
    auto const dimensions = fromBytes<Extent>(header + dimOffset, reversed);
    if (dimensions < 1 || dimensions > 7)
        return Utils::makeUnexpected(fmt::format("the header gives {} dimensions", dimensions));
    for (int axis = 1; axis <= int(dimensions); ++axis)
    {
        auto const extent = fromBytes<Extent>(header + dimOffset + sizeof(Extent) * std::size_t(axis), reversed);
        if (extent < 1)
            return Utils::makeUnexpected(fmt::format("the header gives axis {} a size of {}", axis, extent));
    }
    for (int axis = 1; axis <= std::min(int(dimensions), 3); ++axis)
    {
        auto const spacing = fromBytes<Spacing>(header + pixdimOffset + sizeof(Spacing) * std::size_t(axis), reversed);
        if (!std::isfinite(spacing) || spacing == 0)
            return Utils::makeUnexpected(fmt::format("the header gives axis {} a spacing of {}", axis, spacing));
    }
    return {};
}

/// The orientation and position of the image: ITK's NIfTI reader takes NaN, infinite or astronomical values in, and
/// turning them into a direction matrix can run for good.
template <class Value>
Utils::Expected<void> checkNiftiPlacement(unsigned char const* header, std::size_t quaternOffset, bool reversed)
{
    constexpr double largest = 1e9;
    for (std::size_t index = 0; index < 18; ++index)
    {
        double const value = fromBytes<Value>(header + quaternOffset + sizeof(Value) * index, reversed);
        if (!std::isfinite(value) || std::abs(value) > largest)
            return Utils::makeUnexpected(fmt::format("the header places the image with a value of {:g}", value));
    }
    return {};
}

/// MetaImage headers are "key = value" lines ending with "ElementDataFile"; "LOCAL" data follows that line.
Utils::Expected<void> checkMetaImage(std::string const& path, std::uint64_t voxelBytes)
{
    std::ifstream header(path, std::ios::binary);
    std::string line;
    bool compressed = false;
    std::optional<std::uint64_t> compressedSize;
    while (std::getline(header, line) && header.tellg() < 1 << 20)
    {
        auto const separator = line.find('=');
        if (separator == std::string::npos)
            continue;
        auto const key = String::trim(line.substr(0, separator));
        auto const value = String::trim(line.substr(separator + 1));
        if (key == "CompressedData")
            compressed = String::iEquals(value, "true");
        else if (key == "CompressedDataSize")
            compressedSize = std::strtoull(value.c_str(), nullptr, 10);
        else if (key == "ElementDataFile")
        {
            if (compressed && !compressedSize)
                return {};
            std::uint64_t const dataBytes = compressed ? *compressedSize : voxelBytes;
            if (value == "LOCAL")
                return fileSize(path).value_or(0) >= std::uint64_t(header.tellg()) + dataBytes ? Utils::Expected<void>() : cutOff();
            return checkDetachedDataLength(path, dataBytes);
        }
    }
    return {};
}

/// Raw voxels in detached files; the reader finds cut-off data in its own file and of other encodings.
Utils::Expected<void> checkNrrd(std::string const& path, std::uint64_t voxelBytes)
{
    auto data = detachedDataFiles(path);
    if (!data)
        return Utils::makeUnexpected(data.error());
    return data->raw ? checkDetachedDataLength(path, voxelBytes) : Utils::Expected<void>();
}

/// Uncompressed bitmaps hold rows padded to four bytes from the offset "bfOffBits" on.
Utils::Expected<void> checkBmp(std::string const& path)
{
    std::ifstream file(path, std::ios::binary);
    unsigned char header[34] = {};
    if (!file.read(reinterpret_cast<char*>(header), sizeof(header)))
        return Utils::makeUnexpected(std::string("the header is cut off"));
    auto const compression = littleEndian<std::uint32_t>(header + 30);
    if (compression != 0 && compression != 3)
        return {};
    std::uint64_t const offset = littleEndian<std::uint32_t>(header + 10);
    std::int64_t const width = littleEndian<std::int32_t>(header + 18);
    std::int64_t const height = littleEndian<std::int32_t>(header + 22);
    std::uint64_t const bitsPerPixel = littleEndian<std::uint16_t>(header + 28);
    std::uint64_t const stride = (std::uint64_t(std::abs(width)) * bitsPerPixel + 31) / 32 * 4;
    return fileSize(path).value_or(0) >= offset + stride * std::uint64_t(std::abs(height)) ? Utils::Expected<void>() : cutOff();
}

}    // namespace

Utils::Expected<void> checkNiftiGeometry(std::string const& path)
{
    auto nifti = openNifti(path);
    if (!nifti)
        return Utils::makeUnexpected(nifti.error());
    OpenedNifti const& header = **nifti;
    auto axes = header.nifti2 ? checkNiftiAxes<std::int64_t, double>(header.bytes, 16, 104, header.reversed)
                              : checkNiftiAxes<std::int16_t, float>(header.bytes, 40, 76, header.reversed);
    if (!axes)
        return axes;
    // From "quatern_b" to the end of "srow_z": 3 quaternion values, 3 offsets and a 3 x 4 matrix.
    return header.nifti2 ? checkNiftiPlacement<double>(header.bytes, 352, header.reversed)
                         : checkNiftiPlacement<float>(header.bytes, 256, header.reversed);
}

Utils::Expected<void> checkMetaImageGeometry(std::string const& path)
{
    std::ifstream header(path, std::ios::binary);
    std::string line;
    while (std::getline(header, line) && header.tellg() < 1 << 20)
    {
        auto const separator = line.find('=');
        if (separator == std::string::npos)
            continue;
        auto const key = String::trim(line.substr(0, separator));
        auto const value = String::trim(line.substr(separator + 1));
        if (key == "ElementDataFile")
            return {};
        if (key == "NDims" || key == "NDim")
        {
            long long const dimensions = std::strtoll(value.c_str(), nullptr, 10);
            if (dimensions < 1 || dimensions > 4)
                return Utils::makeUnexpected(fmt::format("the header gives {} dimensions", value));
        }
        else if (key == "DimSize")
        {
            std::istringstream sizes(value);
            for (long long size = 0; sizes >> size;)
                if (size < 1 || size > std::numeric_limits<std::int32_t>::max())
                    return Utils::makeUnexpected(fmt::format("the header gives an axis a size of {}", size));
        }
    }
    return {};
}

Utils::Expected<void> checkFileLength(RasterFileFormat format, std::string const& path, std::uint64_t voxelBytes)
{
    switch (format)
    {
    case RasterFileFormat::Nifti: return checkNifti(path, voxelBytes);
    case RasterFileFormat::MetaImage: return checkMetaImage(path, voxelBytes);
    case RasterFileFormat::Nrrd: return checkNrrd(path, voxelBytes);
    case RasterFileFormat::Bmp: return checkBmp(path);
    default: return {};
    }
}

}    // namespace Ombrelix::IO
