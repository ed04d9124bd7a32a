#pragma once

#include "sdk/core/Signal.h"
#include "sdk/image/WorldGrid.h"

namespace Ombrelix {

class SharedImage;
class SharedImageSet;

/// The frame's voxel grid in the world (dimensions, spacing, placement).
WorldGrid worldGridOf(SharedImage const& frame);

/// Emitted with the image set after `SharedImageSet::setMatrix` placed one of its frames anew, whoever did it (the
/// manual alignment in the views, a registration, a matrix editor). Receivers compare the set with theirs.
SignalImpl<true, SharedImageSet const*>& imagePlacementChanged();

}    // namespace Ombrelix
