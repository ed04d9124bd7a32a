#pragma once

#include "sdk/image/WorldGrid.h"

namespace Ombrelix {

class SharedImage;

/// The frame's voxel grid in the world (dimensions, spacing, placement).
WorldGrid worldGridOf(SharedImage const& frame);

}    // namespace Ombrelix
