#include "sdk/core/Compression.h"

#include <zstd.h>

namespace Ombrelix::Compression::zstd {

struct Context::Impl
{
    ZSTD_DCtx* context = ZSTD_createDCtx();
    ~Impl() { ZSTD_freeDCtx(context); }
};

Context::Context() : m_impl(std::make_unique<Impl>()) {}

Context::~Context() = default;

std::optional<ByteBuffer> Context::decompress(ByteBufferView compressed) const
{
    unsigned long long const size = ZSTD_getFrameContentSize(compressed.data(), compressed.size());
    if (!m_impl->context || size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN)
        return std::nullopt;
    ByteBuffer plain(static_cast<std::size_t>(size));
    std::size_t const written = ZSTD_decompressDCtx(m_impl->context, plain.data(), plain.size(), compressed.data(), compressed.size());
    if (ZSTD_isError(written) || written != plain.size())
        return std::nullopt;
    return plain;
}

ByteBuffer compress(ByteBufferView plain, int level)
{
    ByteBuffer compressed(ZSTD_compressBound(plain.size()));
    std::size_t const written = ZSTD_compress(compressed.data(), compressed.size(), plain.data(), plain.size(), level);
    compressed.resize(ZSTD_isError(written) ? 0 : written);
    return compressed;
}

}    // namespace Ombrelix::Compression::zstd
