#pragma once

namespace Ombrelix::Utils {

/// Marks a point between two steps of a multi-file change that must survive a crash. When the environment variable
/// OMBRELIX_CRASH_POINT names this point ("name", or "name#N" for its N-th passage), the process is killed here
/// with SIGKILL, as a power cut would end it; crash tests set it in a child process. Otherwise it does nothing.
void crashPoint(char const* name);

}    // namespace Ombrelix::Utils
