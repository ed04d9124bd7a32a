#pragma once

#include "sdk/core/ByteBuffer.h"

#include <array>
#include <cstdint>
#include <optional>

namespace Ombrelix::Cryptography {

/// Authenticated encryption with a 32-byte key (XChaCha20-Poly1305 of libsodium). A sealed buffer is the 24-byte
/// nonce followed by the ciphertext with its 16-byte tag.
class MonoCypher
{
public:
    using Key = std::array<std::uint8_t, 32>;

    /// Seals the bytes under the key. The nonce is a keyed hash of the content, so equal input gives equal output
    /// (builds that seal their resources stay reproducible) and different content never shares a nonce.
    static ByteBuffer encrypt(ByteBufferView plain, Key const& key);
    /// The plain bytes; nothing when the buffer was not sealed under this key or was changed since.
    static std::optional<ByteBuffer> decrypt(ByteBuffer const& sealed, Key const& key);
};

/// The secret-key box of libsodium (`crypto_secretbox`, XSalsa20-Poly1305), as model servers encipher the files they
/// serve: a 24-byte nonce followed by the box (its 16-byte tag, then the ciphertext).
class SecretBox
{
public:
    using Key = std::array<std::uint8_t, 32>;

    /// The plain bytes; nothing when the bytes were not boxed under this key or were changed since.
    static std::optional<ByteBuffer> open(ByteBufferView boxed, Key const& key);
};

}    // namespace Ombrelix::Cryptography
