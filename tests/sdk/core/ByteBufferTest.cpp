/*
 * Checks that the buffer owns its bytes while a view merely points at them, and that filling,
 * resizing and copying keep to this. Text with a zero byte inside shows that lengths are carried
 * along and not searched for.
 */
#include "sdk/core/ByteBuffer.h"

#include <gtest/gtest.h>

#include <string>

using namespace Ombrelix;

namespace {

std::string textOf(ByteBufferView bytes)
{
    return {reinterpret_cast<char const*>(bytes.data()), bytes.size()};
}

}    // namespace

TEST(ByteBuffer, CopiesBytesFromEveryKindOfView)
{
    // The explicit length keeps the zero byte and what follows: 4 + 1 + 4 = 9. Offset 5 is
    // therefore where "tail" starts.
    std::string const text("head\0tail", 9);
    ByteBuffer buffer;
    EXPECT_TRUE(buffer.isEmpty());
    buffer.copyFrom(ByteBufferView(text));
    EXPECT_EQ(buffer.size(), 9u);
    EXPECT_EQ(textOf(buffer), text);

    ByteBuffer const fromPointer(ByteBufferView(text.data() + 5, 4));
    EXPECT_EQ(textOf(fromPointer), "tail");

    ByteBuffer copy(ByteBufferView{buffer});
    EXPECT_EQ(copy, buffer);
    copy.data()[0] = std::byte{'H'};
    EXPECT_NE(copy, buffer);
    EXPECT_EQ(textOf(buffer), text) << "the copy owns its bytes";

    // The source lies in the buffer being overwritten, so its bytes must be taken before the old
    // storage is changed or freed.
    copy.copyFrom(ByteBufferView(copy.data() + 5, 4));
    EXPECT_EQ(textOf(copy), "tail") << "copying from a view into itself";

    copy.copyFrom({});
    EXPECT_TRUE(copy.isEmpty());
}

TEST(ByteBuffer, ViewsNeverOwnAndNullIsEmpty)
{
    ByteBuffer buffer(3);
    EXPECT_EQ(buffer.data()[2], std::byte{0});
    ByteBufferView const view(buffer);
    EXPECT_EQ(view.data(), buffer.data());
    EXPECT_EQ(view.size(), 3u);

    buffer.resize(5);
    EXPECT_EQ(buffer.size(), 5u);
    EXPECT_EQ(buffer.data()[4], std::byte{0});

    EXPECT_TRUE(ByteBufferView().isEmpty());
    // A null pointer wins over the stated size of 10.
    EXPECT_TRUE(ByteBufferView(nullptr, 10).isEmpty());
    EXPECT_TRUE(ByteBufferView(std::string_view()).isEmpty());
}
