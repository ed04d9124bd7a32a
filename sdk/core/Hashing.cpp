/*
 * Computes three digests of byte sequences whose results do not depend on the host's byte order or
 * on the run. The functions share no state, so threads may call them at the same time.
 */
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
    // Taken as unsigned, so a byte such as 0xE9 mixes in as 233 and is not sign-extended where
    // char is signed.
    for (unsigned char c : text)
    {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

std::uint64_t murmur64(ByteBufferView bytes, std::uint64_t seed)
{
    constexpr std::uint64_t m = 0xc6a4a7935bd1e995ull;
    constexpr int r = 47;
    auto const* data = reinterpret_cast<std::uint8_t const*>(bytes.data());
    std::size_t const length = bytes.size();

    std::uint64_t h = seed ^ (length * m);
    std::size_t const wholeWords = length / 8;
    for (std::size_t i = 0; i < wholeWords; ++i)
    {
        // Built from byte 7 down to byte 0, so byte 0 ends up lowest on any host and the data
        // needs no alignment.
        std::uint64_t k = 0;
        for (int b = 7; b >= 0; --b)
            k = (k << 8) | data[i * 8 + b];
        k *= m;
        k ^= k >> r;
        k *= m;
        h ^= k;
        h *= m;
    }
    std::uint8_t const* tail = data + wholeWords * 8;
    // With 11 bytes, one word is consumed and 3 remain: entry at case 3 falls through to case 1,
    // which multiplies once. A multiple of 8 skips the multiplication too.
    switch (length & 7)
    {
        case 7: h ^= std::uint64_t(tail[6]) << 48; [[fallthrough]];
        case 6: h ^= std::uint64_t(tail[5]) << 40; [[fallthrough]];
        case 5: h ^= std::uint64_t(tail[4]) << 32; [[fallthrough]];
        case 4: h ^= std::uint64_t(tail[3]) << 24; [[fallthrough]];
        case 3: h ^= std::uint64_t(tail[2]) << 16; [[fallthrough]];
        case 2: h ^= std::uint64_t(tail[1]) << 8; [[fallthrough]];
        case 1:
            h ^= std::uint64_t(tail[0]);
            h *= m;
    }
    h ^= h >> r;
    h *= m;
    h ^= h >> r;
    return h;
}

}    // namespace Ombrelix::Hashing
