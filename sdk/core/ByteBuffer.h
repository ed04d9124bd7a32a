#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace Ombrelix {

class ByteBuffer;

/// A non-owning view of bytes: whoever makes it keeps the bytes alive while the view is used.
class ByteBufferView
{
public:
    ByteBufferView() = default;
    ByteBufferView(void const* data, std::size_t size) : m_data(static_cast<std::byte const*>(data)), m_size(data ? size : 0) {}
    explicit ByteBufferView(std::string_view text) : ByteBufferView(text.data(), text.size()) {}
    inline ByteBufferView(ByteBuffer const& buffer);

    std::byte const* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }

private:
    std::byte const* m_data = nullptr;
    std::size_t m_size = 0;
};

/// Bytes owned in one contiguous block.
class ByteBuffer
{
public:
    ByteBuffer() = default;
    /// `size` zero bytes.
    explicit ByteBuffer(std::size_t size) : m_bytes(size) {}
    explicit ByteBuffer(ByteBufferView bytes) { copyFrom(bytes); }

    /// Replaces the content with a copy of `bytes` (which may view this buffer itself).
    void copyFrom(ByteBufferView bytes)
    {
        std::vector<std::byte> copy(bytes.data(), bytes.data() + bytes.size());
        m_bytes.swap(copy);
    }

    std::byte* data() { return m_bytes.data(); }
    std::byte const* data() const { return m_bytes.data(); }
    std::size_t size() const { return m_bytes.size(); }
    bool isEmpty() const { return m_bytes.empty(); }
    /// Grows with zero bytes or shrinks from the end.
    void resize(std::size_t size) { m_bytes.resize(size); }

    friend bool operator==(ByteBuffer const& a, ByteBuffer const& b) { return a.m_bytes == b.m_bytes; }
    friend bool operator!=(ByteBuffer const& a, ByteBuffer const& b) { return a.m_bytes != b.m_bytes; }

private:
    std::vector<std::byte> m_bytes;
};

inline ByteBufferView::ByteBufferView(ByteBuffer const& buffer) : ByteBufferView(buffer.data(), buffer.size()) {}

}    // namespace Ombrelix
