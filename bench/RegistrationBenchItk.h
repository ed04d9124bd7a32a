#pragma once
// The registration benchmark's ITK side, kept apart so that only RegistrationBenchItk.cpp includes ITK: writing the
// volumes for plastimatch, and ITK's registration method with Mattes mutual information called directly.
#include <array>
#include <cstdint>
#include <string>

namespace RegistrationBenchItk {

/// Writes 16-bit voxels (x fastest) as a MetaImage of 1 mm voxels at the origin.
bool writeMetaImage(std::string const& path, std::int16_t const* voxels, std::array<int, 3> const& size);

struct Outcome
{
    double seconds = 0.0;
    /// Fixed-world points to moving-world points, row-major 4 x 4.
    std::array<double, 16> fixedToMoving{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    /// True when the time limit ended the optimisation.
    bool stopped = false;
};

/// ITK's ImageRegistrationMethodv4 as its examples set it up for Mattes mutual information (32 bins, a random 25 %
/// of the voxels, three levels shrunk 4, 2, 1 and smoothed 2, 1, 0 voxels, regular-step gradient descent of at most
/// 200 iterations a level, scales from physical shifts) on two volumes of 1 mm voxels at the origin, rigid (Euler
/// angles about the centre) or affine. Stops every level once `limitSeconds` have passed.
Outcome registerWithItk(std::int16_t const* fixed, std::int16_t const* moving, std::array<int, 3> const& size, bool affine, double limitSeconds);

}    // namespace RegistrationBenchItk
