#include "tools/KeptUndoStack.h"

#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"

#include <cstring>
#include <limits>

namespace Ombrelix::KeptUndoStack {

namespace {

bool sameVoxels(SharedImageSet const& one, SharedImageSet const& other)
{
    if (one.size() != other.size())
        return false;
    for (int frame = 0; frame < one.size(); ++frame)
    {
        MemImage const* a = one.mem(frame);
        MemImage const* b = other.mem(frame);
        if (!a || !b || a->byteSize() != b->byteSize() || std::memcmp(a->data(), b->data(), a->byteSize()) != 0)
            return false;
    }
    return true;
}

}    // namespace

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
        if (sameVoxels(*replayed, labelMap))
            return HeldLevel{level, levels};
    }
    return std::nullopt;
}

}    // namespace Ombrelix::KeptUndoStack
