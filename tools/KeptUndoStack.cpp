#include "tools/KeptUndoStack.h"

#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/LabelMap.h"

#include <limits>

namespace Ombrelix::KeptUndoStack {

std::optional<HeldLevel> newestLevelHeld(Seg::UndoStack stack, SharedImageSet const& labelMap)
{
    std::size_t const levels = stack.levels.size();
    if (levels < 2)
        return std::nullopt;
    std::unique_ptr<SharedImageSet> const replayed = labelMap.clone();
    Seg::UndoRecorder replay(*replayed, std::numeric_limits<std::size_t>::max(), {});
    replay.replaceStack(std::move(stack));
    for (std::size_t level = levels - 1; level >= 1; --level)
    {
        replay.restoreUndoLevel(level);
        if (Seg::sameVoxels(*replayed, labelMap))
            return HeldLevel{level, levels};
    }
    return std::nullopt;
}

}    // namespace Ombrelix::KeptUndoStack
