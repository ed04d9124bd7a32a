#pragma once

#include "sdk/image/WorldGrid.h"

#include <Eigen/Core>

namespace Ombrelix {

class SharedImage;

/// The frame's voxel grid in the world (dimensions, spacing, placement).
WorldGrid worldGridOf(SharedImage const& frame);

/// Whether the rows and columns of the grid with this image-to-world matrix are not at right angles: its slices are
/// sheared in their own plane. A grid whose slices are only offset along a tilted direction (a tilted gantry's) is
/// not.
bool slicesSheared(Eigen::Matrix4d const& matrix);

}    // namespace Ombrelix
