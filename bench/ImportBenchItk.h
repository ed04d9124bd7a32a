#pragma once
// Writing the registration benchmark's volumes for plastimatch, kept apart so that only ImportBenchItk.cpp includes ITK.
#include <array>
#include <cstdint>
#include <string>

namespace ImportBenchItk {

/// Writes 16-bit voxels (x fastest) as a MetaImage of 1 mm voxels at the origin.
bool writeMetaImage(std::string const& path, std::int16_t const* voxels, std::array<int, 3> const& size);

}    // namespace ImportBenchItk
