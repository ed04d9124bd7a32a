#pragma once

#include "sdk/core/Progress.h"

#include <cstddef>
#include <functional>

namespace Ombrelix::Dicom {

/// Runs `work(index)` for every index below `count` on several threads (one a core, at most `threadLimit` when given) and
/// reports the finished items to `task` from the calling thread (or, given `stepsDone`, what it counts, asked every
/// 50 ms: for items that tell their own progress). Returns false when the task was canceled; items not yet started
/// are then skipped. `work` must be safe to run concurrently for different indices.
bool runInParallel(std::size_t count, std::function<void(std::size_t)> const& work, Progress::Task& task,
                   std::function<std::size_t()> const& stepsDone = {}, std::size_t threadLimit = 0);

}    // namespace Ombrelix::Dicom
