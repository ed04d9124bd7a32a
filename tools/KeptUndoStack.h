#pragma once

#include "sdk/seg/UndoRecorder.h"

#include <cstddef>
#include <optional>

namespace Ombrelix {

class SharedImageSet;

/// A layer's undo stack kept on disk by an earlier session, looked at before it is offered: which of its levels the
/// label map as it is now (the server's newest version, for a remote project) already holds.
namespace KeptUndoStack {

struct HeldLevel
{
    std::size_t level = 0;
    std::size_t levels = 0;

    /// Every edit of the stack is held: there is nothing to restore.
    bool isLast() const { return level + 1 == levels; }
};

/// The newest level after the first ("Load") whose labels are, voxel for voxel, those `labelMap` holds now;
/// nothing when no level's are. The stack is replayed on a copy: `labelMap` stays as it is.
std::optional<HeldLevel> newestLevelHeld(Seg::UndoStack stack, SharedImageSet const& labelMap);

}    // namespace KeptUndoStack

}    // namespace Ombrelix
