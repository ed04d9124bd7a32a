/*
 * Writes and parses the framing of the container: a file header, then sections of tag, size,
 * payload and checksum. FieldWriter builds a payload in memory and SectionWriter frames it into a
 * sink; in the other direction SectionReader steps through a byte array and FieldReader takes the
 * fields out of one payload. A Section points into that array, so the array must outlive it.
 * readFileHeader places the reader at the first section and therefore comes before next or expect.
 * Parsing errors are returned as messages that mostly name the byte offset or field concerned.
 */
#include "sdk/io/OmbrelixFileSections.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

// The integer helpers below work on a host of either byte order; it is pixel data, passed on as
// raw memory, that depends on this.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the .oxf codec copies little-endian pixel data as it is");

namespace Ombrelix::Oxf {

namespace {

// Starts at the last, most significant byte: the bytes 34 12 give 0x12, then 0x1234. `byteCount`
// may be at most 8.
std::uint64_t readLittleEndian(std::byte const* data, int byteCount)
{
    std::uint64_t value = 0;
    for (int i = byteCount - 1; i >= 0; --i)
        value = (value << 8) | std::to_integer<std::uint64_t>(data[i]);
    return value;
}

void writeLittleEndian(std::byte* data, std::uint64_t value, int byteCount)
{
    for (int i = 0; i < byteCount; ++i)
        data[i] = std::byte((value >> (8 * i)) & 0xFF);
}

// Used both for writing a section and for its checksum, so the checksum covers exactly the header
// bytes that go into the file.
std::array<std::byte, sectionHeaderSize> sectionHeader(Tag const& tag, std::uint64_t size)
{
    std::array<std::byte, sectionHeaderSize> header{};
    std::memcpy(header.data(), tag.data(), tag.size());
    writeLittleEndian(header.data() + tag.size(), size, 8);
    return header;
}

// Continues a running checksum, so header and payload can be fed one after the other. crc32_z
// takes a size_t length, where crc32 is limited to an unsigned int.
std::uint32_t crcOf(std::uint32_t crc, std::byte const* data, std::uint64_t size)
{
    return std::uint32_t(crc32_z(crc, reinterpret_cast<Bytef const*>(data), z_size_t(size)));
}

std::string atOffset(std::uint64_t offset)
{
    return " at byte " + std::to_string(offset);
}

}    // namespace

// Makes a tag fit for an error message even when it was read from damaged data: printable
// characters stay, others become hexadecimal, so byte 0x0A shows as \x0A.
std::string tagName(Tag const& tag)
{
    std::string name;
    for (char c : tag)
    {
        if (c >= 0x20 && c < 0x7F)
            name += c;
        else
        {
            static char const digits[] = "0123456789ABCDEF";
            // char may be signed; without this cast a byte such as 0xE9 could shift to a negative
            // index. Here it gives digits 14 and 9, "E9".
            auto byte = static_cast<unsigned char>(c);
            name += "\\x";
            name += digits[byte >> 4];
            name += digits[byte & 0xF];
        }
    }
    return "'" + name + "'";
}

// Tag and size are covered too, so a changed tag or length is noticed even if the payload is
// intact.
std::uint32_t sectionCrc(Tag const& tag, std::byte const* payload, std::uint64_t size)
{
    auto header = sectionHeader(tag, size);
    std::uint32_t crc = crcOf(0, header.data(), header.size());
    return crcOf(crc, payload, size);
}

void FieldWriter::append(std::uint64_t value, int byteCount)
{
    // Kept as an offset, not a pointer, because the resize may move the buffer.
    std::size_t at = m_bytes.size();
    m_bytes.resize(at + std::size_t(byteCount));
    writeLittleEndian(m_bytes.data() + at, value, byteCount);
}

void FieldWriter::u8(std::uint8_t value)
{
    append(value, 1);
}

void FieldWriter::u32(std::uint32_t value)
{
    append(value, 4);
}

void FieldWriter::i32(std::int32_t value)
{
    append(std::uint32_t(value), 4);
}

void FieldWriter::u64(std::uint64_t value)
{
    append(value, 8);
}

void FieldWriter::f64(double value)
{
    std::uint64_t bits = 0;
    // Copies the bit pattern, so values such as -0.0 and NaN survive; reading the double through
    // an integer pointer would break the aliasing rules.
    std::memcpy(&bits, &value, sizeof bits);
    append(bits, 8);
}

// Stored as a four-byte length and the characters, without a terminator. The text must stay within
// maxStringSize, beyond which FieldReader::string refuses it.
void FieldWriter::string(std::string_view text)
{
    u32(std::uint32_t(text.size()));
    auto const* begin = reinterpret_cast<std::byte const*>(text.data());
    m_bytes.insert(m_bytes.end(), begin, begin + text.size());
}

FieldReader::FieldReader(std::byte const* data, std::size_t size, std::string context)
    : m_data(data), m_size(size), m_context(std::move(context))
{
}

// Only the first error is kept, being the cause of those that follow. Moving to the end makes
// later fields fail as well and read as zero, so a caller can read a whole record and ask finish()
// once.
void FieldReader::fail(std::string message)
{
    if (m_error.empty())
        m_error = std::move(message);
    m_offset = m_size;
}

std::uint64_t FieldReader::take(char const* field, int byteCount)
{
    // Compares with what is left instead of adding to the offset, which cannot overflow; the
    // offset never passes m_size.
    if (m_size - m_offset < std::size_t(byteCount))
    {
        fail(m_context + " ends before its field '" + field + "'");
        return 0;
    }
    std::uint64_t value = readLittleEndian(m_data + m_offset, byteCount);
    m_offset += std::size_t(byteCount);
    return value;
}

std::uint8_t FieldReader::u8(char const* field)
{
    return std::uint8_t(take(field, 1));
}

std::uint32_t FieldReader::u32(char const* field)
{
    return std::uint32_t(take(field, 4));
}

std::int32_t FieldReader::i32(char const* field)
{
    // Goes through 32 unsigned bits to restore the sign: FF FF FF FF becomes -1, not 4294967295.
    return std::int32_t(std::uint32_t(take(field, 4)));
}

std::uint64_t FieldReader::u64(char const* field)
{
    return take(field, 8);
}

double FieldReader::f64(char const* field)
{
    std::uint64_t bits = take(field, 8);
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::string FieldReader::string(char const* field)
{
    // If the length itself is missing this is 0 and passes both tests below, which is why m_error
    // decides afterwards. The length is checked before the text is allocated, so a false one costs
    // no memory.
    std::uint32_t size = u32(field);
    if (size > maxStringSize)
        fail(m_context + ": the text '" + field + "' claims " + std::to_string(size) + " bytes, more than the limit of " +
             std::to_string(maxStringSize));
    else if (m_size - m_offset < size)
        fail(m_context + ": the text '" + field + "' claims " + std::to_string(size) + " bytes but only " +
             std::to_string(m_size - m_offset) + " remain");
    if (!m_error.empty())
        return {};
    std::string text(reinterpret_cast<char const*>(m_data + m_offset), size);
    m_offset += size;
    return text;
}

// Call it after the last field: until then, values may be zeros standing in for missing ones.
// Leftover bytes are an error too, so a payload must match its expected layout exactly.
Utils::Expected<void> FieldReader::finish() const
{
    if (!m_error.empty())
        return Utils::makeUnexpected(m_error);
    if (m_offset != m_size)
        return Utils::makeUnexpected(m_context + " has " + std::to_string(m_size - m_offset) + " unexpected bytes at its end");
    return {};
}

// Running out of memory shows as an exception from the vector, not as false.
bool VectorSink::write(void const* data, std::size_t size)
{
    auto const* begin = static_cast<std::byte const*>(data);
    m_bytes.insert(m_bytes.end(), begin, begin + size);
    return true;
}

bool SectionWriter::writeFileHeader()
{
    std::array<std::byte, fileHeaderSize> header{};
    std::memcpy(header.data(), magic.data(), magic.size());
    writeLittleEndian(header.data() + magic.size(), formatVersion, 4);
    // The last four bytes are reserved flags, written as zero.
    return m_sink.write(header.data(), header.size());
}

bool SectionWriter::writeSection(Tag const& tag, std::byte const* payload, std::size_t size)
{
    return writeSection(tag, payload, size, sectionCrc(tag, payload, size));
}

bool SectionWriter::writeSection(Tag const& tag, std::vector<std::byte> const& payload)
{
    return writeSection(tag, payload.data(), payload.size());
}

// `crc` must be the sectionCrc of this same tag and payload. Taking it ready-made lets encodeBlock
// compute it on a worker thread, leaving only the writing to do here.
bool SectionWriter::writeSection(Tag const& tag, std::byte const* payload, std::size_t size, std::uint32_t crc)
{
    auto header = sectionHeader(tag, size);
    std::array<std::byte, sectionTrailerSize> trailer{};
    writeLittleEndian(trailer.data(), crc, 4);
    // Stops at the first failed write, so after false the sink may hold part of a section.
    return m_sink.write(header.data(), header.size()) && (size == 0 || m_sink.write(payload, size)) &&
           m_sink.write(trailer.data(), trailer.size());
}

Utils::Expected<void> Section::verify() const
{
    if (sectionCrc(tag, payload, size) != storedCrc)
        return Utils::makeUnexpected("The section " + tagName(tag) + atOffset(offset) +
                                     " is corrupted: its checksum does not match its content");
    return {};
}

SectionReader::SectionReader(std::byte const* data, std::size_t size) : m_data(data), m_size(size) {}

Utils::Expected<void> SectionReader::readFileHeader()
{
    // The length test keeps memcmp inside the data. The signature is judged before the header
    // length, so a short foreign file is called foreign, not truncated.
    if (m_size < magic.size() || std::memcmp(m_data, magic.data(), magic.size()) != 0)
        return Utils::makeUnexpected(std::string("Not an OmbrelixFile: the file does not start with the .oxf signature"));
    if (m_size < fileHeaderSize)
        return Utils::makeUnexpected("The OmbrelixFile is truncated: its header needs " + std::to_string(fileHeaderSize) +
                                     " bytes but the file has " + std::to_string(m_size));
    auto version = readLittleEndian(m_data + magic.size(), 4);
    if (version != formatVersion)
        return Utils::makeUnexpected("Unsupported OmbrelixFile version " + std::to_string(version) +
                                     "; this program reads version " + std::to_string(formatVersion));
    auto flags = readLittleEndian(m_data + magic.size() + 4, 4);
    if (flags != 0)
        return Utils::makeUnexpected("The OmbrelixFile header has unknown flags " + std::to_string(flags));
    m_offset = fileHeaderSize;
    return {};
}

// Checks only that the section fits, not its checksum: expect verifies at once, while for pixel
// blocks decodeBlock does it. On failure the reader stays where it was.
Utils::Expected<Section> SectionReader::next()
{
    Section section;
    section.offset = m_offset;
    if (remaining() < sectionOverhead)
        return Utils::makeUnexpected("The OmbrelixFile is truncated or corrupted" + atOffset(m_offset) + ": " + std::to_string(remaining()) +
                                     " bytes remain where a section of at least " + std::to_string(sectionOverhead) +
                                     " bytes must follow");
    std::memcpy(section.tag.data(), m_data + m_offset, section.tag.size());
    section.size = readLittleEndian(m_data + m_offset + section.tag.size(), 8);
    // Cannot wrap below zero, because the test above ensured room for header and trailer.
    std::uint64_t payloadRoom = remaining() - sectionOverhead;
    // Pixel blocks are exempt from the record limit and bounded here only by the bytes that
    // remain.
    if (section.tag != blockTag && section.size > maxRecordSize)
        return Utils::makeUnexpected("The section " + tagName(section.tag) + atOffset(m_offset) + " claims " +
                                     std::to_string(section.size) + " bytes, more than the limit of " +
                                     std::to_string(maxRecordSize));
    if (section.size > payloadRoom)
        return Utils::makeUnexpected("The OmbrelixFile is truncated or corrupted: the section " + tagName(section.tag) + atOffset(m_offset) +
                                     " claims " + std::to_string(section.size) + " bytes but only " +
                                     std::to_string(payloadRoom) + " remain");
    section.payload = m_data + m_offset + sectionHeaderSize;
    // The checksum directly follows the payload; payloadRoom already left space for it, so this
    // read stays inside the data.
    section.storedCrc = std::uint32_t(readLittleEndian(section.payload + section.size, 4));
    m_offset += sectionOverhead + std::size_t(section.size);
    return section;
}

Utils::Expected<Section> SectionReader::expect(Tag const& tag)
{
    auto section = next();
    if (!section)
        return section;
    // The tag is compared before the checksum, so a misplaced section is reported as such. The
    // reader has already moved past it, so a second call looks at the following section.
    if (section->tag != tag)
        return Utils::makeUnexpected("Expected the section " + tagName(tag) + atOffset(section->offset) + " but found " +
                                     tagName(section->tag));
    if (auto valid = section->verify(); !valid)
        return Utils::makeUnexpected(valid.error());
    return section;
}

}    // namespace Ombrelix::Oxf
