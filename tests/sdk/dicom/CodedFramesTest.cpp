/*
 * Builds minimal image headers byte by byte and checks the size that codedFrameSize reads from
 * them. The helpers write big-endian fields, a JPEG 2000 codestream, a JP2 file around such a
 * codestream, and a baseline JPEG. They hold no coded pixels, so the answer can come from the
 * headers alone.
 */
#include "sdk/dicom/CodedFrames.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace Ombrelix {
namespace {

// Appends the low `bytes` bytes of the value, highest first: bigEndian(300, 2) gives 01 2c.
// `bytes` may be at most 4, since shifting a 32-bit value by 32 or more is undefined.
std::string bigEndian(std::uint32_t value, int bytes)
{
    std::string out;
    for (int index = bytes - 1; index >= 0; --index)
        out += char((value >> (8 * index)) & 0xff);
    return out;
}

/// SOC and a SIZ segment of an image `width` x `height` placed at (`left`, `top`) on the reference grid, with
/// `components` components of `bits` bits.
std::string jpeg2000Codestream(std::uint32_t width, std::uint32_t height, std::uint32_t left, std::uint32_t top, int components, int bits)
{
    // The first pair of sizes is the far edge on the reference grid, not the image's extent: an
    // edge of 612 with a left offset of 100 makes 512 columns.
    std::string siz = bigEndian(0, 2) + bigEndian(width, 4) + bigEndian(height, 4) + bigEndian(left, 4) + bigEndian(top, 4)
                      + bigEndian(width, 4) + bigEndian(height, 4) + bigEndian(0, 4) + bigEndian(0, 4) + bigEndian(std::uint32_t(components), 2);
    // The depth is stored less one, so 8 bits are written as 7. The two ones after it are the
    // component's sampling steps.
    for (int component = 0; component < components; ++component)
        siz += bigEndian(std::uint32_t(bits - 1), 1) + bigEndian(1, 1) + bigEndian(1, 1);
    // The segment length counts its own two bytes but not the marker: three components give 36 + 9
    // + 2 = 47.
    return "\xff\x4f\xff\x51" + bigEndian(std::uint32_t(siz.size() + 2), 2) + siz + "\xff\x90";
}

std::string jp2File(std::string const& codestream)
{
    // The explicit length 12 is needed because the literal starts with zero bytes, at which a
    // plain conversion would stop.
    std::string const signature("\0\0\0\x0cjP  \x0d\x0a\x87\x0a", 12);
    std::string const type = bigEndian(20, 4) + "ftypjp2 " + bigEndian(0, 4) + "jp2 ";
    // A box's length includes its own 8 bytes of length and type.
    return signature + type + bigEndian(std::uint32_t(codestream.size() + 8), 4) + "jp2c" + codestream;
}

std::string jpegBaseline(int width, int height, int components, int bits)
{
    // Height comes before width in this header; the 640 x 480 case would show the two swapped.
    std::string sof = bigEndian(std::uint32_t(bits), 1) + bigEndian(std::uint32_t(height), 2) + bigEndian(std::uint32_t(width), 2)
                      + bigEndian(std::uint32_t(components), 1);
    for (int component = 0; component < components; ++component)
        sof += bigEndian(std::uint32_t(component + 1), 1) + "\x11" + bigEndian(0, 1);
    return "\xff\xd8\xff\xc0" + bigEndian(std::uint32_t(sof.size() + 2), 2) + sof + "\xff\xd9";
}

// The size a frame declares is what a decoder will make of it: each header's fields read where its standard puts them.
TEST(CodedFrames, EachFrameHeaderDeclaresTheImageItsStandardSays)
{
    struct Case
    {
        char const* name;
        std::string bytes;
        Dicom::CodedFrameSize expected;
    };
    Case const cases[]{
        {"JPEG 2000 codestream", jpeg2000Codestream(400, 300, 0, 0, 3, 8), {400, 300, 3, 8}},
        {"JPEG 2000 codestream placed off the grid's origin", jpeg2000Codestream(612, 350, 100, 50, 1, 12), {512, 300, 1, 12}},
        {"JP2 file", jp2File(jpeg2000Codestream(256, 1024, 0, 0, 1, 16)), {256, 1024, 1, 16}},
        {"JPEG baseline", jpegBaseline(640, 480, 3, 8), {640, 480, 3, 8}},
    };
    for (Case const& test : cases)
    {
        SCOPED_TRACE(test.name);
        auto const size = Dicom::codedFrameSize(test.bytes.data(), test.bytes.size());
        ASSERT_TRUE(size);
        EXPECT_EQ(size->columns, test.expected.columns);
        EXPECT_EQ(size->rows, test.expected.rows);
        EXPECT_EQ(size->components, test.expected.components);
        EXPECT_EQ(size->precision, test.expected.precision);
    }
}

}    // namespace
}    // namespace Ombrelix
