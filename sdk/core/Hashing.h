#pragma once

#include "sdk/core/ByteBuffer.h"

#include <string>

/// Content digests that stay the same across runs and machines.
namespace Ombrelix::Hashing {

/// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256Hex(ByteBufferView bytes);

}    // namespace Ombrelix::Hashing
