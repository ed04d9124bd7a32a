#include "sdk/core/Hashing.h"

#include <QCryptographicHash>

namespace Ombrelix::Hashing {

std::string sha256Hex(ByteBufferView bytes)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // addData takes an int length: feed large buffers in pieces.
    constexpr std::size_t piece = std::size_t(1) << 30;
    auto const* data = reinterpret_cast<char const*>(bytes.data());
    for (std::size_t offset = 0; offset < bytes.size(); offset += piece)
        hash.addData(data + offset, int(std::min(piece, bytes.size() - offset)));
    return hash.result().toHex().toStdString();
}

std::uint64_t stableHash(std::string_view text)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text)
    {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

}    // namespace Ombrelix::Hashing
