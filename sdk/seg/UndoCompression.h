#pragma once

#include "sdk/core/Expected.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace Ombrelix::Seg::internal {

/// zstd at a fast level: undo levels are recorded after every stroke.
std::string compress(std::string_view bytes);
/// The bytes of a zstd frame that must hold exactly `expectedSize` bytes; an error for anything else.
Utils::Expected<std::string> decompress(std::string const& compressed, std::size_t expectedSize);

}    // namespace Ombrelix::Seg::internal
