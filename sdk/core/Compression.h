#pragma once

#include "sdk/core/ByteBuffer.h"

#include <memory>
#include <optional>

namespace Ombrelix::Compression::zstd {

/// A zstd decompression context that is kept for several calls; one call at a time.
class Context
{
public:
    Context();
    ~Context();
    Context(Context const&) = delete;
    Context& operator=(Context const&) = delete;

    /// The content of one zstd frame that records its size; nothing for damaged or other input.
    std::optional<ByteBuffer> decompress(ByteBufferView compressed) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

/// One zstd frame (recording its content size) of the bytes.
ByteBuffer compress(ByteBufferView plain, int level);

}    // namespace Ombrelix::Compression::zstd
