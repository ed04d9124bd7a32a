/*
 * Reads NIfTI files straight into one block of header and voxels, and puts NaN and infinities back
 * into float voxels that another reader delivered. Both block readers first pass the header
 * through the same test, which accepts only a layout where the file's bytes are already the
 * image's bytes. They end in a block, in nothing, which sends the caller to another reader, or in
 * an error when the data itself is broken; running out of memory counts as nothing. The functions
 * for float values and for the stored type use zlib's gz calls, which read plain files too, and
 * accept either byte order.
 */
#include "sdk/io/GzipNiftiVoxels.h"

#include "sdk/core/Expected.h"
#include "sdk/core/RawBuffer.h"
#include "sdk/core/RegularFile.h"
#include "sdk/core/ScopeGuard.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace Ombrelix::IO {

namespace {

// Size of a NIfTI-1 header, which is also the value of its first field; that makes it usable as a
// test of byte order.
constexpr std::size_t headerSize = 348;
/// Extensions between header and voxels beyond this are left to the general reader.
constexpr std::size_t largestVoxelOffset = std::size_t(64) << 20;

// Copies the bytes because an offset into the header need not be aligned for `T`. The value is
// taken in native byte order, and the caller must keep offset plus size within the buffer.
template <class T>
T field(unsigned char const* header, std::size_t offset)
{
    T value;
    std::memcpy(&value, header + offset, sizeof(T));
    return value;
}

// Maps the datatype codes of the NIfTI standard. A code without an entry, such as 64 for float64,
// gives nothing, and the fast readers then decline the file.
std::optional<PixelType> pixelTypeOf(std::int16_t datatype)
{
    switch (datatype)
    {
    case 2: return PixelType::UByte;
    case 4: return PixelType::Short;
    case 8: return PixelType::Int;
    case 16: return PixelType::Float;
    case 256: return PixelType::Byte;
    case 512: return PixelType::UShort;
    case 768: return PixelType::UInt;
    default: return std::nullopt;
    }
}

/// Where the voxels start when the header describes exactly the voxels of `expected` in a layout that needs no
/// conversion; nothing otherwise.
std::optional<std::size_t> voxelOffsetOf(unsigned char const* header, RasterHeader const& expected)
{
    // A header in the other byte order fails the size comparison, and so do the first bytes of a
    // gzip file. The magic "n+1" marks header and voxels as sharing one file.
    if (field<std::int32_t>(header, 0) != std::int32_t(headerSize) || std::memcmp(header + 344, "n+1\0", 4) != 0)
        return std::nullopt;
    // Datatype and bits per voxel must agree with each other as well as with `expected`: type code
    // 4 needs 16 bits.
    auto const pixelType = pixelTypeOf(field<std::int16_t>(header, 70));
    if (!pixelType || *pixelType != expected.pixelType || expected.channels != 1 || field<std::int16_t>(header, 72) != std::int16_t(8 * pixelTypeSize(*pixelType)))
        return std::nullopt;
    // Voxels scaled by nothing (a slope of 0 or one that is not finite scales nothing), or integers that keep their
    // stored values beside the scaling the header carries, are the file's bytes.
    float const slope = field<float>(header, 112);
    float const intercept = field<float>(header, 116);
    bool const unscaled = slope == 0.0f || !std::isfinite(slope) || (slope == 1.0f && intercept == 0.0f);
    // A file with slope 2 and intercept -1024 passes only if `expected` carries those same two
    // numbers, so that the stored values can stay as they are.
    if (!unscaled && (double(slope) != expected.valueSlope || double(intercept) != expected.valueIntercept))
        return std::nullopt;

    // The first of these 16-bit numbers is the count of axes and the extents follow it, so axis 1
    // is at byte 42 and axis 7 at byte 54.
    auto const dimensions = field<std::int16_t>(header, 40);
    if (dimensions < 1 || dimensions > 7)
        return std::nullopt;
    std::size_t count = 1;
    for (int axis = 1; axis <= dimensions; ++axis)
    {
        auto const extent = field<std::int16_t>(header, 40 + 2 * std::size_t(axis));
        if (extent < 1)
            return std::nullopt;
        count *= std::size_t(extent);
    }
    // Compares the total size only; how the extents are divided among the axes is not checked
    // against `expected`.
    if (count * pixelTypeSize(*pixelType) != expected.frames * expected.frameBytes())
        return std::nullopt;

    // The offset is stored as a float. Its least value is 352, the header and the four bytes that
    // follow it. The negated range test also turns away NaN, and the comparison with `floor` turns
    // away fractions.
    float const offset = field<float>(header, 108);
    if (!(offset >= 352.0f && offset <= float(largestVoxelOffset)) || offset != std::floor(offset))
        return std::nullopt;
    return std::size_t(offset);
}

/// The first bytes of the decompressed stream.
bool readHeader(std::string const& path, unsigned char (&header)[headerSize])
{
    // `gzdirect` looks at the start of the file and tells whether it is passed through unchanged,
    // so a plain file gives false here and is left to `readPlainNifti`.
    gzFile file = gzopen(path.c_str(), "rb");
    if (!file)
        return false;
    auto close = Utils::ScopeGuard([&] { gzclose(file); });
    return !gzdirect(file) && gzread(file, header, unsigned(headerSize)) == int(headerSize);
}

/// Reads `size` bytes from the file's current position into `into`; false when the file ends before or fails.
bool readExactly(int descriptor, char* into, std::size_t size)
{
    std::size_t filled = 0;
    // One `read` may deliver less than was asked for, so it is repeated until the buffer is full;
    // a count of 0 is the end of the file.
    while (filled < size)
    {
        ssize_t const count = ::read(descriptor, into + filled, size - filled);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        filled += std::size_t(count);
    }
    return true;
}

// Takes the size from the open descriptor, not from the path, so size and content belong to the
// same file. An empty file gives nothing.
std::optional<RawBuffer> readWhole(std::string const& path)
{
    auto file = Filesystem::RegularFile::open(path);
    struct stat status{};
    if (!file || ::fstat(file->descriptor(), &status) != 0 || status.st_size <= 0)
        return std::nullopt;
    RawBuffer content(std::size_t(status.st_size));
    if (!readExactly(file->descriptor(), content.data(), content.size()))
        return std::nullopt;
    return content;
}

// `CutShort` means that whole members ended before the target was full; a member that is itself
// broken off is `Damaged`.
enum class Inflated
{
    Exactly,
    Longer,    ///< the stream holds more than the target takes
    Damaged,
    CutShort,
};

/// Inflates the gzip members of `compressed` into exactly `target`'s bytes, each member's checksum and length
/// checked; what follows them is not looked at.
Inflated inflateInto(RawBuffer const& compressed, RawBuffer& target)
{
    libdeflate_decompressor* const decompressor = libdeflate_alloc_decompressor();
    if (!decompressor)
        throw std::bad_alloc();
    auto release = Utils::ScopeGuard([&] { libdeflate_free_decompressor(decompressor); });
    std::size_t consumed = 0;
    std::size_t produced = 0;
    // A gzip file may consist of several members, and each call inflates one. With a target of
    // 1000 bytes and members of 600 and 400, the second call starts at byte 600 and has room for
    // 400.
    while (produced < target.size() && consumed < compressed.size())
    {
        std::size_t memberIn = 0;
        std::size_t memberOut = 0;
        // Passing `memberOut` lets a member fill less than the room offered; without it the
        // library reports short output as a failure.
        auto const result = libdeflate_gzip_decompress_ex(decompressor, compressed.data() + consumed, compressed.size() - consumed,
                                                          target.data() + produced, target.size() - produced, &memberIn, &memberOut);
        if (result == LIBDEFLATE_INSUFFICIENT_SPACE)
            return Inflated::Longer;
        // A member that used up no input would keep the loop from advancing.
        if (result != LIBDEFLATE_SUCCESS || memberIn == 0)
            return Inflated::Damaged;
        consumed += memberIn;
        produced += memberOut;
    }
    return produced == target.size() ? Inflated::Exactly : Inflated::CutShort;
}

}    // namespace

Utils::Expected<std::optional<VoxelsInBlock>> inflateGzipNifti(std::string const& path, RasterHeader const& header,
                                                               BlockAllocator const& allocate)
{
    unsigned char first[headerSize];
    if (!readHeader(path, first))
        return std::nullopt;
    auto const voxelOffset = voxelOffsetOf(first, header);
    if (!voxelOffset)
        return std::nullopt;
    // Covers the compressed copy, the block and the decompressor, all of which can run out of
    // memory.
    try
    {
        auto compressed = readWhole(path);
        if (!compressed)
            return std::nullopt;
        std::size_t const bytes = *voxelOffset + header.frames * header.frameBytes();
        // `inflateInto` fills the block to its size, so `allocate` has to return exactly `bytes`
        // bytes.
        RawBuffer inflated = allocate ? allocate(bytes) : RawBuffer(bytes);
        switch (inflateInto(*compressed, inflated))
        {
        case Inflated::Exactly: break;
        case Inflated::Longer: return std::nullopt;
        case Inflated::Damaged: return Utils::makeUnexpected(std::string("the compressed data is damaged"));
        case Inflated::CutShort: return Utils::makeUnexpected(std::string("the file ends before its voxel data does"));
        }
        // The file may have changed since its header was read.
        if (std::memcmp(inflated.data(), first, headerSize) != 0)
            return std::nullopt;
        return VoxelsInBlock{std::move(inflated), *voxelOffset};
    }
    catch (std::bad_alloc const&)
    {
        return std::nullopt;
    }
}

Utils::Expected<std::optional<VoxelsInBlock>> readPlainNifti(std::string const& path, RasterHeader const& header, BlockAllocator const& allocate)
{
    auto file = Filesystem::RegularFile::open(path);
    if (!file)
        return std::nullopt;
    unsigned char first[headerSize];
    if (!readExactly(file->descriptor(), reinterpret_cast<char*>(first), headerSize))
        return std::nullopt;
    auto const voxelOffset = voxelOffsetOf(first, header);
    if (!voxelOffset)
        return std::nullopt;
    try
    {
        std::size_t const bytes = *voxelOffset + header.frames * header.frameBytes();
        RawBuffer block = allocate ? allocate(bytes) : RawBuffer(bytes);
        // The header has already been read from this descriptor, so it is copied and reading goes
        // on at byte 348. The offset is at least 352, which keeps `bytes - headerSize` positive.
        // Anything after the voxels is not read.
        std::memcpy(block.data(), first, headerSize);
        if (!readExactly(file->descriptor(), block.data() + headerSize, bytes - headerSize))
            return Utils::makeUnexpected(std::string("the file ends before its voxel data does"));
        return VoxelsInBlock{std::move(block), *voxelOffset};
    }
    catch (std::bad_alloc const&)
    {
        return std::nullopt;
    }
}

namespace {

/// Puts the values that are not finite among the file's stored `Value`s from `offset` on into `voxels` (scaled);
/// the file's values run channel after channel, the image's side by side. Fails where the scaling takes finite values
/// past the largest 32-bit float, which the reader made infinities of.
template <class Value>
Utils::Expected<void> restoreNonFinite(gzFile file, bool reversed, Value* voxels, std::size_t count, std::size_t channels, NiftiValueScaling scaling)
{
    // `count` is the number of values over all channels and has to be a multiple of `channels`.
    std::size_t const perChannel = count / channels;
    // Starting from opposite infinities lets the first finite value set both bounds.
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    std::vector<Value> chunk(std::size_t(1) << 17);
    for (std::size_t done = 0; done < count;)
    {
        std::size_t const wanted = std::min(chunk.size(), count - done);
        // A chunk is at most 131072 values, or 1 MiB of doubles, which fits the `unsigned` and
        // `int` that `gzread` works with.
        if (gzread(file, chunk.data(), unsigned(wanted * sizeof(Value))) != int(wanted * sizeof(Value)))
            return Utils::makeUnexpected(std::string("the file ends before its voxel data does"));
        for (std::size_t i = 0; i < wanted; ++i)
        {
            Value const stored = fromBytes<Value>(reinterpret_cast<unsigned char const*>(&chunk[i]), reversed);
            // Finite values are already right in `voxels`; they only widen the range that is
            // checked after the loop.
            if (std::isfinite(stored))
            {
                double const scaled = double(stored) * scaling.slope + scaling.intercept;
                low = std::min(low, scaled);
                high = std::max(high, scaled);
                continue;
            }
            std::size_t const index = done + i;
            // With 6 values in 2 channels, `perChannel` is 3. Value 4 of the file is the second
            // value of the second channel and goes to (4 % 3) * 2 + 4 / 3 = 3.
            voxels[(index % perChannel) * channels + index / perChannel] = Value(double(stored) * scaling.slope + scaling.intercept);
        }
        done += wanted;
    }
    // Checked once at the end, since only the smallest and largest scaled values matter; without
    // scaling there is nothing to exceed.
    if (auto const past = scaling.scales() ? scaledPastLargestFloat(scaling.slope, scaling.intercept, low, high) : std::nullopt)
        return Utils::makeUnexpected(*past);
    return {};
}

}    // namespace

Utils::Expected<void> restoreNonFiniteNiftiFloats(std::string const& path, void* voxels, std::size_t count, int channels, NiftiValueScaling scaling)
{
    constexpr std::int16_t float32 = 16, float64 = 64;
    gzFile file = gzopen(path.c_str(), "rb");
    if (!file)
        return Utils::makeUnexpected(std::string("the file cannot be opened"));
    auto close = Utils::ScopeGuard([&] { gzclose(file); });
    unsigned char header[headerSize];
    if (gzread(file, header, unsigned(headerSize)) != int(headerSize))
        return Utils::makeUnexpected(std::string("the header is cut off"));
    // The size 348 is 0x0000015C and reads as 0x5C010000 when the byte order is reversed.
    bool const reversed = field<std::int32_t>(header, 0) != std::int32_t(headerSize);
    auto const datatype = fromBytes<std::int16_t>(header + 70, reversed);
    float const offset = fromBytes<float>(header + 108, reversed);
    // Stands before the offset is used, because integer voxels have no NaN or infinity and need no
    // pass over the data.
    if (datatype != float32 && datatype != float64)
        return {};
    // The offset counts bytes of the decompressed stream, and `gzseek` moves in that stream too.
    // The negated comparison also catches NaN.
    if (!(offset >= 352.0f) || gzseek(file, z_off_t(offset), SEEK_SET) != z_off_t(offset))
        return Utils::makeUnexpected(std::string("the file ends before its voxel data does"));
    std::size_t const perVoxel = std::size_t(std::max(channels, 1));
    return datatype == float32 ? restoreNonFinite(file, reversed, static_cast<float*>(voxels), count, perVoxel, scaling)
                               : restoreNonFinite(file, reversed, static_cast<double*>(voxels), count, perVoxel, scaling);
}

std::optional<PixelType> niftiStoredPixelType(std::string const& path)
{
    // gzread reads plain files as they are. The datatype is at byte 70 of a NIfTI-1 header, at byte 12 of a NIfTI-2 one.
    unsigned char header[72];
    gzFile file = gzopen(path.c_str(), "rb");
    if (!file)
        return std::nullopt;
    int const read = gzread(file, header, sizeof(header));
    // Closed before the first return that depends on the content, so no guard is needed.
    gzclose(file);
    if (read != int(sizeof(header)))
        return std::nullopt;
    // The header size tells version and byte order together: 348 or 540 as read means native
    // order, and either of them after swapping means reversed order. Anything else is not a NIfTI
    // header.
    std::int32_t const size = field<std::int32_t>(header, 0);
    bool const swapped = size != 348 && size != 540;
    std::int32_t const native = swapped ? std::int32_t(__builtin_bswap32(std::uint32_t(size))) : size;
    if (native != 348 && native != 540)
        return std::nullopt;
    // Read as unsigned for the byte swap and turned back into the signed code afterwards. The 72
    // bytes read reach just past the later of the two positions, 70 and 71.
    auto datatype = field<std::uint16_t>(header, native == 348 ? 70 : 12);
    if (swapped)
        datatype = __builtin_bswap16(datatype);
    return pixelTypeOf(std::int16_t(datatype));
}

}    // namespace Ombrelix::IO
