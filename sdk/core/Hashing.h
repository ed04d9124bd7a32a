#pragma once

#include "sdk/core/ByteBuffer.h"

#include <cstdint>
#include <string>
#include <string_view>

/// Content digests that stay the same across runs and machines.
namespace Ombrelix::Hashing {

/// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256Hex(ByteBufferView bytes);

/// 64-bit FNV-1a of the bytes of the text: a cheap key for names (folders of a project, cache entries) that is the
/// same in every build and on every machine, unlike std::hash.
std::uint64_t stableHash(std::string_view text);

/// MurmurHash64A (MurmurHash2 for 64-bit platforms, Austin Appleby) of the bytes, words read little-endian. With
/// seed 0 it is the "model_hash" of a model store entry, which a model server computes the same way.
std::uint64_t murmur64(ByteBufferView bytes, std::uint64_t seed = 0);

}    // namespace Ombrelix::Hashing
