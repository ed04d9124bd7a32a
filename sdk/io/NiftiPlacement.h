#pragma once

#include "sdk/core/Expected.h"

#include <array>
#include <optional>
#include <string>

// The placement of a NIfTI-1 file's voxels in the world, read and written from its header ("sform" and "qform")
// without ITK, whose reader takes the qform first and whose writer can only write rigid placements.
namespace Ombrelix::IO {

/// Row-major 3 x 4 matrix that maps voxel indices (i, j, k, 1) to world coordinates (LPS, as in DICOM).
using VoxelToWorld = std::array<double, 12>;

/// The placement a NIfTI-1 file gives its voxels, chosen as the common NIfTI readers choose it: the sform where its
/// code is above 0, else the qform where its code is above 0.
struct NiftiPlacement
{
    VoxelToWorld voxelToWorld{};
    bool fromSform = false;
    /// How far apart (in mm) the sform and the qform put the corner voxels of the grid, where the file sets both.
    double formsApart = 0.0;
};

/// The placement of the file's voxels; nothing where the header sets neither form or cannot be read (the reader's
/// own checks say why).
std::optional<NiftiPlacement> readNiftiPlacement(std::string const& path);

/// Writes `voxelToWorld` into the header of the NIfTI-1 file at `path` (plain or gzip-compressed) as its sform, which
/// holds any affine placement. The qform, which holds only rigid ones, is set to the same placement where it can hold
/// it, and left unset (code 0) where it cannot (a sheared grid), so that no reader finds the voxels elsewhere.
Utils::Expected<void> writeNiftiPlacement(std::string const& path, VoxelToWorld const& voxelToWorld);

/// Whether the voxel-to-world matrix shears the voxel grid (its axes are not at right angles).
bool isSheared(VoxelToWorld const& voxelToWorld);

}    // namespace Ombrelix::IO
