#pragma once

#include <functional>

namespace Ombrelix::Utils {

/// Marks a point between two steps of a multi-file change that must survive a crash. When the environment variable
/// OMBRELIX_CRASH_POINT names this point ("name", or "name#N" for its N-th passage), the process is killed here
/// with SIGKILL, as a power cut would end it; crash tests set it in a child process. When OMBRELIX_STALL_POINT names
/// it (the same forms), the calling thread stops here for a minute, as on a disk that does not answer: tests of what
/// still works meanwhile set it. Otherwise it does nothing, unless a hook is set.
void crashPoint(char const* name);

/// Runs `hook` with the point's name at every passage of every point, in the process itself: tests that change
/// files at the very moment of a step set it (and reset it with an empty function).
void setCrashPointHook(std::function<void(char const* name)> hook);

}    // namespace Ombrelix::Utils
