/*
 * Encodes images as PNG, ICO, ICNS and GIF data in memory. The two icon containers run each image
 * through `png` first, because the header fields they write for an entry depend on its encoded
 * size. GIF starts from palette indices instead: `lzw` compresses each frame, using `BitWriter` to
 * pack its codes, and `gif` cuts the result into blocks. A failed check throws, so a caller gets a
 * whole file or none.
 */
#include "resources/tools/ImageFiles.h"

#include <QBuffer>
#include <QtEndian>

#include <stdexcept>
#include <unordered_map>

namespace Ombrelix::ResourcePainter::ImageFiles {

namespace {

void appendLittle16(QByteArray& bytes, quint16 value)
{
    char data[2];
    qToLittleEndian(value, data);
    bytes.append(data, 2);
}

void appendLittle32(QByteArray& bytes, quint32 value)
{
    char data[4];
    qToLittleEndian(value, data);
    bytes.append(data, 4);
}

// ICNS lengths are big-endian, unlike the ICO and GIF fields.
void appendBig32(QByteArray& bytes, quint32 value)
{
    char data[4];
    qToBigEndian(value, data);
    bytes.append(data, 4);
}

/// Packs variable-width codes least significant bit first, as GIF wants them.
class BitWriter
{
public:
    void write(int code, int width)
    {
        // Fewer than 8 bits remain from the previous call, so with codes of at most 12 bits
        // `m_pending` holds 19 at most. Writing 256 and then 5, both 9 bits wide, emits 0x00 and
        // keeps one bit, then emits 0x0b and keeps two.
        m_pending |= quint32(code) << m_count;
        m_count += width;
        while (m_count >= 8)
        {
            m_bytes.append(char(m_pending & 0xff));
            m_pending >>= 8;
            m_count -= 8;
        }
    }

    QByteArray finish()
    {
        // The last partial byte goes out with zeros in its unused high bits.
        if (m_count > 0)
            m_bytes.append(char(m_pending & 0xff));
        return m_bytes;
    }

private:
    QByteArray m_bytes;
    quint32 m_pending = 0;
    int m_count = 0;
};

/// The LZW code stream of one frame with 8-bit minimum code size. The width grows at the same code count at which
/// a decoder, one table entry behind the encoder, grows it.
QByteArray lzw(std::vector<std::uint8_t> const& pixels)
{
    int const clearCode = 256;
    int const endCode = 257;
    int width = 9;
    int nextCode = endCode + 1;
    std::unordered_map<quint32, int> table;
    BitWriter out;
    out.write(clearCode, width);
    // `at` makes an empty frame throw instead of reading outside the vector.
    int prefix = pixels.at(0);
    for (std::size_t i = 1; i < pixels.size(); ++i)
    {
        int const symbol = pixels[i];
        // Prefix codes stay below 4096 and symbols below 256, so each pair gets its own key.
        quint32 const key = quint32(prefix) << 8 | quint32(symbol);
        // A known sequence only lengthens the prefix; nothing is written until a pair is new.
        // Pixels 7, 7, 7 give the codes 256, 7, 258, 257, where 258 stands for the pair 7, 7.
        if (auto known = table.find(key); known != table.end())
        {
            prefix = known->second;
            continue;
        }
        out.write(prefix, width);
        if (nextCode < 4096)
        {
            table.emplace(key, nextCode++);
            // Adding entry 512 raises `nextCode` to 513 and the width to 10; the decoder has just
            // added 511 at that point.
            if (nextCode > (1 << width) && width < 12)
                ++width;
        }
        else
        {
            // The clear code must go out before the width is reset, since the decoder still reads
            // at the old one. The current symbol starts the next prefix, so no pixel is lost.
            out.write(clearCode, width);
            table.clear();
            width = 9;
            nextCode = endCode + 1;
        }
        prefix = symbol;
    }
    out.write(prefix, width);
    // The decoder adds one more entry on reading the last code and may widen before the end code.
    if (nextCode < 4096 && nextCode >= (1 << width) && width < 12)
        ++width;
    out.write(endCode, width);
    return out.finish();
}

}    // namespace

QByteArray png(QImage const& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        throw std::runtime_error("cannot encode a PNG image");
    return bytes;
}

QByteArray ico(std::vector<QImage> const& images)
{
    QByteArray header;
    appendLittle16(header, 0);
    appendLittle16(header, 1);    // icon
    appendLittle16(header, quint16(images.size()));
    QByteArray data;
    // Image data begins after the 6-byte header and one 16-byte record per image: with two images
    // at 38, and if the first takes 100 bytes, the second starts at 138.
    quint32 const firstOffset = quint32(6 + 16 * images.size());
    for (QImage const& image : images)
    {
        QByteArray const entry = png(image);
        // The size fields are one byte wide, and ICO uses 0 to mean 256.
        header.append(char(image.width() >= 256 ? 0 : image.width()));
        header.append(char(image.height() >= 256 ? 0 : image.height()));
        header.append(char(0));    // no palette
        header.append(char(0));
        appendLittle16(header, 1);     // planes
        appendLittle16(header, 32);    // bits per pixel
        appendLittle32(header, quint32(entry.size()));
        appendLittle32(header, firstOffset + quint32(data.size()));
        data.append(entry);
    }
    return header + data;
}

QByteArray icns(std::vector<QImage> const& images)
{
    static std::unordered_map<int, char const*> const types = {{16, "icp4"}, {32, "icp5"}, {64, "icp6"}, {128, "ic07"},
                                                                 {256, "ic08"}, {512, "ic09"}, {1024, "ic10"}};
    QByteArray entries;
    for (QImage const& image : images)
    {
        auto type = types.find(image.width());
        if (type == types.end() || image.width() != image.height())
            throw std::runtime_error("no icns entry type for this size");
        QByteArray const entry = png(image);
        entries.append(type->second, 4);
        // The length counts the 4-byte type and the length field itself, hence the 8; the file
        // header below follows the same rule.
        appendBig32(entries, quint32(8 + entry.size()));
        entries.append(entry);
    }
    QByteArray file("icns");
    appendBig32(file, quint32(8 + entries.size()));
    return file + entries;
}

QByteArray gif(int width, int height, std::vector<QRgb> const& palette, std::vector<std::vector<std::uint8_t>> const& frames, int delay)
{
    if (palette.empty() || palette.size() > 256)
        throw std::runtime_error("a GIF palette holds 1 to 256 colours");
    QByteArray file("GIF89a");
    appendLittle16(file, quint16(width));
    appendLittle16(file, quint16(height));
    file.append(char(0xf7));    // global colour table of 256 entries, 8 bits per primary
    file.append(char(0));       // background colour index
    file.append(char(0));       // square pixels
    for (int i = 0; i < 256; ++i)
    {
        // The header announces 256 entries whatever the palette's size, so the missing ones are
        // filled with black.
        QRgb const colour = i < int(palette.size()) ? palette[std::size_t(i)] : 0;
        file.append(char(qRed(colour))).append(char(qGreen(colour))).append(char(qBlue(colour)));
    }
    // Loop for ever.
    file.append("\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19);

    for (std::vector<std::uint8_t> const& frame : frames)
    {
        // Checked before compression, because a decoder expects exactly this many pixels from the
        // code stream.
        if (frame.size() != std::size_t(width) * std::size_t(height))
            throw std::runtime_error("a GIF frame must hold one index per pixel");
        file.append("\x21\xf9\x04\x04", 4);    // graphic control: keep the frame, no transparency
        appendLittle16(file, quint16(delay));
        file.append(char(0)).append(char(0));
        file.append(char(0x2c));
        appendLittle16(file, 0);
        appendLittle16(file, 0);
        appendLittle16(file, quint16(width));
        appendLittle16(file, quint16(height));
        file.append(char(0));    // no local colour table, not interlaced
        file.append(char(8));    // minimum code size
        QByteArray const codes = lzw(frame);
        // Each block's length must fit in one byte, so 600 bytes of codes become blocks of 255,
        // 255 and 90.
        for (int offset = 0; offset < codes.size(); offset += 255)
        {
            QByteArray const block = codes.mid(offset, 255);
            file.append(char(block.size())).append(block);
        }
        // A zero-length block ends the frame's data.
        file.append(char(0));
    }
    file.append(char(0x3b));
    return file;
}

}    // namespace Ombrelix::ResourcePainter::ImageFiles
