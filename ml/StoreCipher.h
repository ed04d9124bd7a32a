#pragma once

// The store key, the cipher of stored model files and the catalogue signature (libsodium).

#include "sdk/core/ByteBuffer.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace Ombrelix::ModelsManager {

using StoreKey = std::array<unsigned char, 32>;

/// The store key: the environment variable OMBRELIX_MODELS_KEY, else the key file named by the setting
/// modelsKeyFile (readable by its owner only), both 64 hexadecimal digits; none when neither is set. A key that is
/// set but unusable is an error (the reason; the key itself is never logged).
struct StoreKeyLookup
{
    std::optional<StoreKey> key;
    std::optional<std::string> error;
};
StoreKeyLookup configuredStoreKey();

/// Bytes enciphered as the model server serves them: a 24-byte nonce, then an XSalsa20-Poly1305 box.
/// None when they do not decipher under the key (wrong key or damaged bytes).
std::optional<ByteBuffer> decipher(ByteBufferView bytes, StoreKey const& key);

/// The "model_hash" of a model file as served: `Hashing::murmur64` of its deciphered bytes (of the bytes as they are
/// when there is no key). None when they do not decipher.
std::optional<std::uint64_t> modelHashOf(ByteBufferView served, std::optional<StoreKey> const& key);

/// Whether `signature` (64 bytes) is a valid detached Ed25519 signature of `message` under the public key given
/// as 64 hexadecimal digits.
bool isValidSignature(ByteBufferView message, ByteBufferView signature, std::string const& publicKeyHex);

}    // namespace Ombrelix::ModelsManager
