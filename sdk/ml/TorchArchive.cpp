#include "sdk/ml/TorchArchive.h"

#include "sdk/core/ByteSize.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

namespace Ombrelix::ML {
namespace {

constexpr std::uint32_t endOfDirectorySignature = 0x06054b50;
constexpr std::uint32_t zip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t zip64EndOfDirectorySignature = 0x06064b50;
constexpr std::uint32_t directoryEntrySignature = 0x02014b50;
constexpr std::uint16_t zip64ExtraField = 0x0001;
constexpr std::size_t endOfDirectorySize = 22;
constexpr std::size_t zip64LocatorSize = 20;
constexpr std::size_t zip64EndOfDirectorySize = 56;
constexpr std::size_t directoryEntrySize = 46;
constexpr std::size_t maximumCommentSize = 0xffff;

/// Little-endian numbers at offsets of a byte range, none past its end.
class LittleEndianBytes
{
public:
    explicit LittleEndianBytes(ByteBufferView bytes) : m_bytes(bytes) {}

    bool holds(std::uint64_t offset, std::uint64_t size) const { return offset <= m_bytes.size() && size <= m_bytes.size() - offset; }

    template <class T>
    std::optional<T> read(std::uint64_t offset) const
    {
        if (!holds(offset, sizeof(T)))
            return std::nullopt;
        T value = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i)
            value |= T(std::to_integer<std::uint8_t>(m_bytes.data()[offset + i])) << (8 * i);
        return value;
    }

    std::size_t size() const { return m_bytes.size(); }

private:
    ByteBufferView m_bytes;
};

/// Where the directory lies and how many entries it has.
struct DirectoryPlace
{
    std::uint64_t entries = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    /// Where the directory must end: the records that follow it.
    std::uint64_t end = 0;
};

/// The end record libtorch's zip reader takes: the signature nearest the end of the file that leaves room for a
/// record, whatever its comment length says. A comment that runs past the file means the archive can be read
/// another way (from an earlier record whose comment fits), so it is refused rather than checked in a reading
/// libtorch does not use.
Utils::Expected<std::uint64_t> endOfDirectoryAt(LittleEndianBytes const& bytes)
{
    std::string const notZip = "it is not a zip archive";
    if (bytes.size() < endOfDirectorySize)
        return Utils::makeUnexpected(notZip);
    std::uint64_t const last = bytes.size() - endOfDirectorySize;
    std::uint64_t const first = last > maximumCommentSize ? last - maximumCommentSize : 0;
    for (std::uint64_t at = last + 1; at-- > first;)
    {
        if (bytes.read<std::uint32_t>(at) != endOfDirectorySignature)
            continue;
        if (at + endOfDirectorySize + *bytes.read<std::uint16_t>(at + 20) > bytes.size())
            return Utils::makeUnexpected(std::string("the comment of its zip end record runs past the end of the file"));
        return at;
    }
    return Utils::makeUnexpected(notZip);
}

/// The ZIP64 end record libtorch's zip reader takes: the one a locator just before the end record points to, whatever
/// the end record's fields hold. None when there is no locator or its record has no ZIP64 signature (the reader then
/// keeps to the end record).
Utils::Expected<std::optional<std::uint64_t>> zip64EndOfDirectoryAt(LittleEndianBytes const& bytes, std::uint64_t end)
{
    if (end < zip64LocatorSize + zip64EndOfDirectorySize || bytes.read<std::uint32_t>(end - zip64LocatorSize) != zip64LocatorSignature)
        return std::optional<std::uint64_t>();
    std::uint64_t const zip64End = *bytes.read<std::uint64_t>(end - zip64LocatorSize + 8);
    if (zip64End > end - zip64LocatorSize - zip64EndOfDirectorySize)
        return Utils::makeUnexpected(std::string("its zip directory is damaged"));
    if (bytes.read<std::uint32_t>(zip64End) != zip64EndOfDirectorySignature)
        return std::optional<std::uint64_t>();
    return std::optional<std::uint64_t>(zip64End);
}

Utils::Expected<DirectoryPlace> directoryPlace(LittleEndianBytes const& bytes)
{
    auto const end = endOfDirectoryAt(bytes);
    if (!end)
        return Utils::makeUnexpected(end.error());
    auto const zip64End = zip64EndOfDirectoryAt(bytes, *end);
    if (!zip64End)
        return Utils::makeUnexpected(zip64End.error());
    DirectoryPlace place{*bytes.read<std::uint16_t>(*end + 10), *bytes.read<std::uint32_t>(*end + 16), *bytes.read<std::uint32_t>(*end + 12), *end};
    auto const outside = [](DirectoryPlace const& directory) { return directory.offset > directory.end || directory.size > directory.end - directory.offset; };
    bool const deferred = place.entries == 0xffff || place.offset == 0xffffffff || place.size == 0xffffffff;
    if (deferred ? !*zip64End : outside(place))
        return Utils::makeUnexpected(std::string("its zip directory is damaged"));
    if (*zip64End)
    {
        DirectoryPlace const zip64{*bytes.read<std::uint64_t>(**zip64End + 32), *bytes.read<std::uint64_t>(**zip64End + 48),
                                   *bytes.read<std::uint64_t>(**zip64End + 40), **zip64End};
        // A field of the end record either defers to the ZIP64 record or holds the same value; otherwise the two
        // records describe two directories, and readers that follow the end record see another archive than libtorch.
        auto agrees = [](std::uint64_t plain, std::uint64_t deferring, std::uint64_t full) { return plain == deferring || plain == full; };
        if (!agrees(place.entries, 0xffff, zip64.entries) || !agrees(place.offset, 0xffffffff, zip64.offset) || !agrees(place.size, 0xffffffff, zip64.size))
            return Utils::makeUnexpected(std::string("its zip end record and its ZIP64 end record describe different directories"));
        place = zip64;
    }
    if (outside(place))
        return Utils::makeUnexpected(std::string("its zip directory is damaged"));
    return place;
}

/// The unpacked size of the entry whose directory record starts at `at`; ZIP64 records keep it in an extra field.
std::optional<std::uint64_t> unpackedSizeOf(LittleEndianBytes const& bytes, std::uint64_t at, std::uint64_t extraAt, std::uint16_t extraSize)
{
    std::uint64_t const declared = *bytes.read<std::uint32_t>(at + 24);
    if (declared != 0xffffffff)
        return declared;
    for (std::uint64_t field = extraAt; field + 4 <= extraAt + extraSize;)
    {
        std::uint16_t const id = *bytes.read<std::uint16_t>(field);
        std::uint16_t const size = *bytes.read<std::uint16_t>(field + 2);
        if (field + 4 + size > extraAt + extraSize)
            return std::nullopt;
        // The unpacked size comes first among the values the record left to the field.
        if (id == zip64ExtraField)
            return size >= 8 ? bytes.read<std::uint64_t>(field + 4) : std::nullopt;
        field += 4 + size;
    }
    return std::nullopt;
}

}    // namespace

Utils::Expected<ZipDirectory> readZipDirectory(ByteBufferView archive)
{
    LittleEndianBytes const bytes(archive);
    auto place = directoryPlace(bytes);
    if (!place)
        return Utils::makeUnexpected(place.error());
    std::uint64_t const directoryEnd = place->offset + place->size;
    ZipDirectory directory;
    std::uint64_t at = place->offset;
    for (; directory.entries < place->entries; ++directory.entries)
    {
        if (at + directoryEntrySize > directoryEnd || bytes.read<std::uint32_t>(at) != directoryEntrySignature)
            return Utils::makeUnexpected(std::string("its zip directory is damaged"));
        std::uint16_t const nameSize = *bytes.read<std::uint16_t>(at + 28);
        std::uint16_t const extraSize = *bytes.read<std::uint16_t>(at + 30);
        std::uint16_t const commentSize = *bytes.read<std::uint16_t>(at + 32);
        std::uint64_t const next = at + directoryEntrySize + nameSize + extraSize + commentSize;
        if (next > directoryEnd)
            return Utils::makeUnexpected(std::string("its zip directory is damaged"));
        std::optional<std::uint64_t> const unpacked = unpackedSizeOf(bytes, at, at + directoryEntrySize + nameSize, extraSize);
        if (!unpacked)
            return Utils::makeUnexpected(std::string("its zip directory is damaged"));
        directory.unpackedBytes = *unpacked > std::numeric_limits<std::uint64_t>::max() - directory.unpackedBytes
                                      ? std::numeric_limits<std::uint64_t>::max()
                                      : directory.unpackedBytes + *unpacked;
        at = next;
    }
    return directory;
}

Utils::Expected<void> checkTorchArchive(ByteBufferView archive)
{
    auto directory = readZipDirectory(archive);
    if (!directory)
        return Utils::makeUnexpected(directory.error());
    std::uint64_t const budget = std::uint64_t(archive.size()) * 4 + (std::uint64_t(16) << 20);
    if (directory->unpackedBytes <= budget)
        return {};
    auto text = [](std::uint64_t bytes) {
        return ByteSize::fromBytes(std::int64_t(std::min<std::uint64_t>(bytes, std::numeric_limits<std::int64_t>::max()))).toString();
    };
    return Utils::makeUnexpected(fmt::format("its entries unpack to {}, more than the {} allowed for an archive of {}", text(directory->unpackedBytes),
                                             text(budget), text(archive.size())));
}

Utils::Expected<void> checkTorchArchiveStart(ByteBufferView head)
{
    // PyTorch writes the first entry first, and takes a file for one of its archives only when it starts so.
    constexpr unsigned char localEntry[] = {'P', 'K', 3, 4};
    std::size_t const compared = std::min(head.size(), sizeof localEntry);
    if (std::memcmp(head.data(), localEntry, compared) != 0)
        return Utils::makeUnexpected(std::string("it is not a zip archive"));
    return {};
}

}    // namespace Ombrelix::ML
