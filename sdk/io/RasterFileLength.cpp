#include "sdk/io/RasterFileLength.h"
#include "sdk/io/BitmapLayoutCheck.h"

#include "sdk/io/DetachedDataFiles.h"
#include "sdk/io/ImagePlacement.h"

#include "sdk/core/RegularFile.h"
#include "sdk/core/ScopeGuard.h"
#include "sdk/core/String.h"

#include <fmt/core.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <memory>
#include <optional>
#include <vector>

#include <unistd.h>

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

bool startsGzipMember(unsigned char const* bytes, std::size_t count)
{
    return count >= 2 && bytes[0] == 0x1f && bytes[1] == 0x8b;
}

/// Inflates the zlib or gzip data of the open file from `offset` on (at most `length` bytes), counting what it gives
/// without keeping it, and stops once it has counted more than `enough`. Gzip members may follow each other, each
/// with its checksum and length checked; bytes after the last one that start no member are ignored, as gzip readers
/// do. Fails on damaged data and on data that ends before its stream does.
Utils::Expected<std::uint64_t> inflatedSize(int descriptor, std::uint64_t offset, std::uint64_t length, std::uint64_t enough)
{
    z_stream stream{};
    if (inflateInit2(&stream, 32 + MAX_WBITS) != Z_OK)
        return Utils::makeUnexpected(std::string("the compressed data cannot be checked"));
    auto end = Utils::ScopeGuard([&] { inflateEnd(&stream); });
    std::vector<unsigned char> input(1 << 18);
    std::vector<unsigned char> output(1 << 18);
    std::uint64_t produced = 0;
    bool ended = false;
    while (length > 0 && produced <= enough)
    {
        ssize_t const count = ::pread(descriptor, input.data(), std::size_t(std::min<std::uint64_t>(input.size(), length)), off_t(offset));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        offset += std::uint64_t(count);
        length -= std::uint64_t(count);
        stream.next_in = input.data();
        stream.avail_in = unsigned(count);
        while (stream.avail_in > 0 && produced <= enough)
        {
            if (ended)
            {
                if (!startsGzipMember(stream.next_in, stream.avail_in))
                    return produced;
                inflateReset(&stream);
                ended = false;
            }
            stream.next_out = output.data();
            stream.avail_out = unsigned(output.size());
            int const status = inflate(&stream, Z_NO_FLUSH);
            produced += output.size() - stream.avail_out;
            if (status == Z_STREAM_END)
                ended = true;
            else if (status != Z_OK && !(status == Z_BUF_ERROR && stream.avail_in == 0))
                return Utils::makeUnexpected(fmt::format("the compressed data is damaged ({})", stream.msg ? stream.msg : "no reason given"));
        }
    }
    if (!ended && produced <= enough)
        return Utils::makeUnexpected(std::string("the compressed data is cut short"));
    return produced;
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

/// The bytes from the start of the (uncompressed) file to the end of its voxels, which start at "vox_offset".
/// Where the voxels start: "vox_offset", at least the end of the header.
std::uint64_t niftiVoxelOffset(OpenedNifti const& header)
{
    if (header.nifti2)
        return std::uint64_t(std::clamp<std::int64_t>(fromBytes<std::int64_t>(header.bytes + 168, header.reversed), 544, std::int64_t(1e18)));
    float const offset = fromBytes<float>(header.bytes + 108, header.reversed);
    // Also catches NaN; offsets beyond any file size fail the length checks.
    return offset >= 352.0f ? std::uint64_t(std::min(offset, 1e18f)) : 352;
}

std::uint64_t niftiDataEnd(OpenedNifti const& header, std::uint64_t voxelBytes)
{
    auto const stored = header.nifti2 ? storedVoxelBytes<std::int64_t>(header.bytes, 16, 14, header.reversed)
                                      : storedVoxelBytes<std::int16_t>(header.bytes, 40, 72, header.reversed);
    return niftiVoxelOffset(header) + stored.value_or(voxelBytes);
}

/// Compressed files are checked where they are inflated (`checkNiftiGzipStream`), whole, rather than here twice.
Utils::Expected<void> checkNifti(std::string const& path, std::uint64_t voxelBytes)
{
    auto nifti = openNifti(path);
    if (!nifti)
        return Utils::makeUnexpected(nifti.error());
    if (!gzdirect((*nifti)->file.get()))
        return {};
    return fileSize(path).value_or(0) >= niftiDataEnd(**nifti, voxelBytes) ? Utils::Expected<void>() : cutOff();
}

/// The bits a voxel of a NIfTI "datatype" takes; nothing for codes that are not NIfTI's.
std::optional<int> niftiBitsPerVoxel(int datatype)
{
    switch (datatype)
    {
    case 1: return 1;
    case 2:
    case 256: return 8;
    case 4:
    case 512: return 16;
    case 128: return 24;
    case 8:
    case 16:
    case 768:
    case 2304: return 32;
    case 32:
    case 64:
    case 1024:
    case 1280: return 64;
    case 1536:
    case 1792: return 128;
    case 2048: return 256;
    default: return std::nullopt;
    }
}

/// "bitpix" must be what "datatype" takes: the NIfTI library reads the voxels by "datatype" but finds their end by
/// "bitpix", so a header that halves it reads half of the voxels as zeros.
Utils::Expected<void> checkNiftiVoxelType(unsigned char const* header, std::size_t datatypeOffset, bool reversed)
{
    int const datatype = fromBytes<std::int16_t>(header + datatypeOffset, reversed);
    int const bitpix = fromBytes<std::int16_t>(header + datatypeOffset + 2, reversed);
    auto const bits = niftiBitsPerVoxel(datatype);
    if (!bits)
        return Utils::makeUnexpected(fmt::format("the header gives the unknown datatype {}", datatype));
    if (bitpix != *bits)
        return Utils::makeUnexpected(fmt::format("the header gives datatype {} ({} bits a voxel) a bitpix of {}", datatype, *bits, bitpix));
    return {};
}

/// The scaling of a header's values as the NIfTI standard and nibabel read it (value = stored * slope + intercept):
/// none where "scl_slope" is 0 or not finite, and then the stored values are meant. An intercept that is not finite
/// beside a slope that applies gives the values no meaning (nibabel refuses it too).
template <class Value>
Utils::Expected<NiftiValueScaling> niftiValueScaling(unsigned char const* header, std::size_t slopeOffset, bool reversed)
{
    double const slope = fromBytes<Value>(header + slopeOffset, reversed);
    double const intercept = fromBytes<Value>(header + slopeOffset + sizeof(Value), reversed);
    if (slope == 0.0 || !std::isfinite(slope))
        return NiftiValueScaling{};
    if (!std::isfinite(intercept))
        return Utils::makeUnexpected(fmt::format("the header's scl_inter is {} beside a scl_slope of {:g}, so its values have no meaning", intercept, slope));
    return NiftiValueScaling{slope, intercept};
}

/// ITK's NIfTI reader scales RGB and RGBA voxels as if each were one value and writes past the image it fills; the
/// format scales no colours, so a header that asks for it is refused.
template <class Value>
Utils::Expected<void> checkNiftiScaling(unsigned char const* header, std::size_t datatypeOffset, std::size_t slopeOffset, bool reversed)
{
    auto const scaling = niftiValueScaling<Value>(header, slopeOffset, reversed);
    if (!scaling)
        return Utils::makeUnexpected(scaling.error());
    constexpr int rgb24 = 128, rgba32 = 2304;
    int const datatype = fromBytes<std::int16_t>(header + datatypeOffset, reversed);
    if ((datatype != rgb24 && datatype != rgba32) || !scaling->scales())
        return {};
    return Utils::makeUnexpected(fmt::format("the header scales the colour voxels of datatype {} (scl_slope {:g}, scl_inter {:g}), which NIfTI does not define",
                                             datatype, scaling->slope, scaling->intercept));
}

/// Header extensions lie between the header and "vox_offset" and are read into memory with the header; beyond this
/// they are refused, however well the file compresses.
constexpr std::uint64_t maximumNiftiExtensionBytes = std::uint64_t(64) << 20;

Utils::Expected<void> checkNiftiExtensions(OpenedNifti const& header)
{
    std::uint64_t const headerEnd = header.nifti2 ? 544 : 352;
    std::uint64_t const dataStart = niftiVoxelOffset(header);
    if (dataStart > headerEnd + maximumNiftiExtensionBytes)
        return Utils::makeUnexpected(fmt::format("the header extensions take {} bytes, more than the {} MiB allowed for them", dataStart - headerEnd,
                                                 maximumNiftiExtensionBytes >> 20));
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

/// The compressed data of a MetaImage file must inflate to exactly its voxels; where the header gives
/// "CompressedDataSize", the file holds exactly that many bytes of it.
Utils::Expected<void> checkCompressedMetaImage(DetachedData const& data, std::string const& path, std::uint64_t voxelBytes)
{
    // "HeaderSize = -1" finds the data by its length back from the end of the file, which compressed data does not
    // have: MetaImage's reader then seeks before the start and gives zeros for voxels.
    if (data.skip < 0)
        return Utils::makeUnexpected(fmt::format("the header places its compressed data at the end of the file (HeaderSize = {}), where only "
                                                 "uncompressed data of a known length can be found",
                                                 data.skip));
    bool const local = data.files.empty();
    std::vector<std::string> const files = local ? std::vector<std::string>{path} : data.files;
    std::uint64_t const offset = local ? data.headerBytes : std::uint64_t(std::max<std::int64_t>(data.skip, 0));
    std::uint64_t inflated = 0;
    std::uint64_t stored = 0;
    for (std::string const& file : files)
    {
        auto opened = Filesystem::RegularFile::open(file);
        if (!opened)
            return Utils::makeUnexpected(opened.error());
        std::uint64_t const held = fileSize(file).value_or(0);
        std::uint64_t const length = held > offset ? held - offset : 0;
        std::uint64_t const declared = local && data.compressedBytes ? *data.compressedBytes : length;
        if (length < declared)
            return cutOff();
        stored += length;
        auto size = inflatedSize(opened->descriptor(), offset, declared, voxelBytes - inflated);
        if (!size)
            return Utils::makeUnexpected(size.error());
        inflated += *size;
        if (inflated > voxelBytes)
            break;
    }
    if (data.compressedBytes && stored != *data.compressedBytes)
        return Utils::makeUnexpected(fmt::format("the file holds {} bytes of compressed data where the header declares {}", stored, *data.compressedBytes));
    if (inflated != voxelBytes)
        return Utils::makeUnexpected(fmt::format("the compressed data inflates to {} bytes where the header declares {} bytes of voxel data",
                                                 inflated > voxelBytes ? fmt::format("more than {}", voxelBytes) : std::to_string(inflated), voxelBytes));
    return {};
}

/// MetaImage headers are "key = value" lines ending with "ElementDataFile"; "LOCAL" data follows that line.
Utils::Expected<void> checkMetaImage(std::string const& path, std::uint64_t voxelBytes)
{
    auto data = detachedDataFiles(path);
    if (!data)
        return Utils::makeUnexpected(data.error());
    if (data->compressed)
        return checkCompressedMetaImage(*data, path, voxelBytes);
    if (!data->files.empty())
        return checkDetachedDataLength(path, voxelBytes, true);
    return fileSize(path).value_or(0) >= data->headerBytes + voxelBytes ? Utils::Expected<void>() : cutOff();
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
    auto read = readBmpHeader(path);
    if (!read)
        return Utils::makeUnexpected(read.error());
    if (!*read)
        return {};
    BmpHeader const& header = **read;
    constexpr std::uint32_t rle8 = 1, rle4 = 2, bitFields = 3;
    if (header.compression == rle8 || header.compression == rle4)
        return {};    // the run-length check walks them
    if (header.compression != 0 && (header.compression != bitFields || header.infoSize == 64))
        return Utils::makeUnexpected(fmt::format("the header gives the unknown compression {}", header.compression));
    return fileSize(path).value_or(0) >= header.pixelOffset + header.stride() * header.rows() ? Utils::Expected<void>() : cutOff();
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
    if (auto type = checkNiftiVoxelType(header.bytes, header.nifti2 ? 12 : 70, header.reversed); !type)
        return type;
    auto scaling = header.nifti2 ? checkNiftiScaling<double>(header.bytes, 12, 176, header.reversed)
                                 : checkNiftiScaling<float>(header.bytes, 70, 112, header.reversed);
    if (!scaling)
        return scaling;
    if (auto extensions = checkNiftiExtensions(header); !extensions)
        return extensions;
    // From "quatern_b" to the end of "srow_z": 3 quaternion values, 3 offsets and a 3 x 4 matrix.
    return header.nifti2 ? checkNiftiPlacement<double>(header.bytes, 352, header.reversed)
                         : checkNiftiPlacement<float>(header.bytes, 256, header.reversed);
}

std::optional<NiftiStoredValues> readNiftiStoredValues(std::string const& path)
{
    auto nifti = openNifti(path);
    if (!nifti || (*nifti)->nifti2)
        return std::nullopt;
    OpenedNifti const& header = **nifti;
    auto scaling = niftiValueScaling<float>(header.bytes, 112, header.reversed);
    if (!scaling)
        return std::nullopt;
    return NiftiStoredValues{fromBytes<std::int16_t>(header.bytes + 70, header.reversed), *scaling};
}

namespace {

/// Fails unless the spatial axes of a MetaImage direction matrix of `dimensions` x `dimensions` values (by rows or by
/// columns: the test is the same for both; missing values count as 0) are finite and span the space. MetaIO and ITK
/// take any matrix, a singular one too, and such an image has no place in the world.
Utils::Expected<void> checkDirections(std::string const& key, std::vector<double> const& values, std::size_t dimensions)
{
    std::size_t const axes = std::min<std::size_t>(dimensions, 3);
    // The axes a file of fewer dimensions lacks stand at right angles to its own.
    std::array<double, 9> matrix{1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (std::size_t column = 0; column < axes; ++column)
        for (std::size_t row = 0; row < axes; ++row)
        {
            std::size_t const index = column * dimensions + row;
            matrix[row * 3 + column] = index < values.size() ? values[index] : 0.0;
        }
    return checkAxesSpanSpace(key, matrix);
}

}    // namespace

Utils::Expected<void> checkAxesSpanSpace(std::string const& field, std::array<double, 9> const& matrix)
{
    if (!spansTheSpace(matrix))
        return Utils::makeUnexpected(fmt::format("the header's {} is singular: its axes do not span the space, so the image has no place in the world", field));
    return {};
}

Utils::Expected<void> checkMetaImageGeometry(std::string const& path)
{
    auto lines = textHeaderLines(path);
    if (!lines)
        return Utils::makeUnexpected(lines.error());
    std::size_t dimensions = 3;
    std::string directionsKey;
    std::vector<double> directions;
    for (std::string const& line : *lines)
    {
        // MetaIO takes a key up to '=' or ':' and copies one it does not know into 255 bytes.
        constexpr std::size_t longestKey = 254;
        auto const separator = line.find_first_of("=:");
        if (String::trim(line.substr(0, separator)).size() > longestKey)
            return Utils::makeUnexpected(fmt::format("the header holds a field name longer than the {} characters MetaImage allows", longestKey));
        if (separator == std::string::npos)
            continue;
        auto const key = String::trim(line.substr(0, separator));
        auto const value = String::trim(line.substr(separator + 1));
        if (key == "ElementDataFile")
            break;
        if (key == "NDims" || key == "NDim")
        {
            long long const given = std::strtoll(value.c_str(), nullptr, 10);
            if (given < 1 || given > 4)
                return Utils::makeUnexpected(fmt::format("the header gives {} dimensions", value));
            dimensions = std::size_t(given);
        }
        else if (key == "DimSize")
        {
            std::istringstream sizes(value);
            for (long long size = 0; sizes >> size;)
                if (size < 1 || size > std::numeric_limits<std::int32_t>::max())
                    return Utils::makeUnexpected(fmt::format("the header gives an axis a size of {}", size));
        }
        else if (key == "TransformMatrix" || key == "Rotation" || key == "Orientation")
        {
            directionsKey = key;
            directions.clear();
            std::istringstream numbers(value);
            for (double number = 0.0; numbers >> number;)
                directions.push_back(number);
        }
    }
    if (!directionsKey.empty())
        return checkDirections(directionsKey, directions, dimensions);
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

namespace {

/// What the gzip file at `path` inflates to, every member checked.
Utils::Expected<std::uint64_t> wholeInflatedSize(std::string const& path)
{
    auto file = Filesystem::RegularFile::open(path);
    if (!file)
        return Utils::makeUnexpected(file.error());
    constexpr auto all = std::numeric_limits<std::uint64_t>::max();
    return inflatedSize(file->descriptor(), 0, all, all);
}

}    // namespace

Utils::Expected<void> checkWholeGzipFile(std::string const& path)
{
    auto const size = wholeInflatedSize(path);
    if (!size)
        return Utils::makeUnexpected(size.error());
    return {};
}

Utils::Expected<void> checkNiftiGzipStream(std::string const& path, std::uint64_t voxelBytes)
{
    auto nifti = openNifti(path);
    if (!nifti)
        return Utils::makeUnexpected(nifti.error());
    if (gzdirect((*nifti)->file.get()))
        return {};
    auto const size = wholeInflatedSize(path);
    if (!size)
        return Utils::makeUnexpected(size.error());
    return *size >= niftiDataEnd(**nifti, voxelBytes) ? Utils::Expected<void>() : cutOff();
}

std::optional<std::string> scaledPastLargestFloat(double slope, double intercept, double low, double high)
{
    double const largest = std::numeric_limits<float>::max();
    if (!(low < -largest || high > largest))
        return std::nullopt;
    return fmt::format("its values scaled by a slope of {:g} and an intercept of {:g} run from {:g} to {:g}, past the largest 32-bit float ({:g}) "
                       "that an image holds",
                       slope, intercept, low, high, largest);
}

}    // namespace Ombrelix::IO
