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

/// How many times the size of an image the running command holds while it works on one (the image itself, the label
/// maps, converted and resampled copies, textures): 1 until the command says. Checks budget for all of them, so that
/// an image is refused before its memory is taken rather than the process killed by the system half-way.
void setCopiesHeld(unsigned copies);
unsigned copiesHeld();

/// Refuses an image of `bytes` bytes when it and its copies go beyond the limit, saying what they need and what is
/// allowed.
Utils::Expected<void> check(std::uint64_t bytes);

}    // namespace Ombrelix::ImageSizeLimit
