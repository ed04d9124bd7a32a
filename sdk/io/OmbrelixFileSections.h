#pragma once

#include "sdk/core/Expected.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// The byte level of the .oxf container (docs/oxf-format.md): the file header, checksummed sections and the
/// little-endian fields inside section payloads. Every reader here checks each length against the bytes that remain
/// and against a limit before it allocates anything.
namespace Ombrelix::Oxf {

constexpr std::array<unsigned char, 8> magic = {0x89, 'O', 'X', 'F', 0x0D, 0x0A, 0x1A, 0x0A};
/// The version this program writes and the only one it reads.
constexpr std::uint32_t formatVersion = 1;
constexpr std::size_t fileHeaderSize = 16;
/// Tag, payload length, and the CRC-32 after the payload.
constexpr std::size_t sectionHeaderSize = 12;
constexpr std::size_t sectionTrailerSize = 4;
constexpr std::size_t sectionOverhead = sectionHeaderSize + sectionTrailerSize;

/// Largest payload of a section that is not a pixel block (texts, property trees, records).
constexpr std::uint64_t maxRecordSize = std::uint64_t(256) << 20;
/// Largest text field inside a record.
constexpr std::uint32_t maxStringSize = std::uint32_t(64) << 20;

/// Four ASCII characters naming what a section holds.
using Tag = std::array<char, 4>;
constexpr Tag fileMetadataTag = {'F', 'M', 'E', 'T'};
constexpr Tag imageSetTag = {'I', 'S', 'E', 'T'};
constexpr Tag componentTag = {'D', 'C', 'M', 'P'};
constexpr Tag imageTag = {'I', 'M', 'A', 'G'};
constexpr Tag blockTag = {'B', 'L', 'C', 'K'};
constexpr Tag endTag = {'O', 'E', 'N', 'D'};

std::string tagName(Tag const& tag);

/// CRC-32 (the zlib/PNG polynomial) of a section's tag, length and payload.
std::uint32_t sectionCrc(Tag const& tag, std::byte const* payload, std::uint64_t size);

/// Encodes the fields of one section payload.
class FieldWriter
{
public:
    void u8(std::uint8_t value);
    void u32(std::uint32_t value);
    void i32(std::int32_t value);
    void u64(std::uint64_t value);
    void f64(double value);
    /// A u32 byte count followed by the UTF-8 bytes.
    void string(std::string_view text);

    std::vector<std::byte> const& bytes() const { return m_bytes; }

private:
    void append(std::uint64_t value, int byteCount);

    std::vector<std::byte> m_bytes;
};

/// Decodes the fields of one section payload. The first field that does not fit (the payload ends too soon, a text
/// is longer than allowed) is remembered, and every read after it gives zero or an empty text: callers read a whole
/// record and ask `finish()` once.
class FieldReader
{
public:
    FieldReader(std::byte const* data, std::size_t size, std::string context);

    std::uint8_t u8(char const* field);
    std::uint32_t u32(char const* field);
    std::int32_t i32(char const* field);
    std::uint64_t u64(char const* field);
    double f64(char const* field);
    std::string string(char const* field);

    /// The first failure, naming the field, or a failure when bytes are left over: a record is read to its end.
    Utils::Expected<void> finish() const;

private:
    std::uint64_t take(char const* field, int byteCount);
    void fail(std::string message);

    std::byte const* m_data;
    std::size_t m_size;
    std::size_t m_offset = 0;
    std::string m_context;
    std::string m_error;
};

/// Where a container is written: a byte vector or a file. A failed write makes every later write fail too.
class ByteSink
{
public:
    virtual ~ByteSink() = default;
    virtual bool write(void const* data, std::size_t size) = 0;
};

class VectorSink : public ByteSink
{
public:
    explicit VectorSink(std::vector<std::byte>& bytes) : m_bytes(bytes) {}
    bool write(void const* data, std::size_t size) override;

private:
    std::vector<std::byte>& m_bytes;
};

/// Writes the file header and sections to a sink.
class SectionWriter
{
public:
    explicit SectionWriter(ByteSink& sink) : m_sink(sink) {}

    bool writeFileHeader();
    bool writeSection(Tag const& tag, std::byte const* payload, std::size_t size);
    bool writeSection(Tag const& tag, std::vector<std::byte> const& payload);
    /// A section whose CRC the caller computed already (pixel blocks, checksummed on the compressing thread).
    bool writeSection(Tag const& tag, std::byte const* payload, std::size_t size, std::uint32_t crc);

private:
    ByteSink& m_sink;
};

/// One section as found in the bytes; the payload points into the container's bytes.
struct Section
{
    Tag tag{};
    std::byte const* payload = nullptr;
    std::uint64_t size = 0;
    std::uint32_t storedCrc = 0;
    /// Offset of the section's first byte in the container, for error messages.
    std::uint64_t offset = 0;

    /// Fails with a message naming the section when its CRC does not match.
    Utils::Expected<void> verify() const;
};

/// Walks the sections of a container held in memory.
class SectionReader
{
public:
    SectionReader(std::byte const* data, std::size_t size);

    /// Checks the magic and the version; must be called first.
    Utils::Expected<void> readFileHeader();
    /// The next section, with its length checked against the remaining bytes and, for every tag but pixel blocks,
    /// against the record limit. The CRC is not checked here: see Section::verify.
    Utils::Expected<Section> next();
    /// The next section, which must carry `tag`, with its CRC checked.
    Utils::Expected<Section> expect(Tag const& tag);

    std::size_t remaining() const { return m_size - m_offset; }

private:
    std::byte const* m_data;
    std::size_t m_size;
    std::size_t m_offset = 0;
};

}    // namespace Ombrelix::Oxf
