#pragma once

#include "sdk/core/Expected.h"

#include <cstdint>

// How much memory one image read from a file may take. A small file can declare an image of any size (a compressed
// block of zeros, a damaged header), so readers check the voxels an image needs against this limit before they
// allocate them.
namespace Ombrelix::ImageSizeLimit {

/// The settings value (a whole number of MiB) that sets the limit; without it, or at 0, half of the machine's memory.
inline constexpr char const* settingKey = "maximumImageMiB";

/// The most bytes of voxels one image may take.
std::uint64_t maximumBytes();

/// Refuses an image of `bytes` bytes beyond the limit, saying what it needs and what is allowed.
Utils::Expected<void> check(std::uint64_t bytes);

}    // namespace Ombrelix::ImageSizeLimit
