#pragma once

#include <string>

namespace Ombrelix {

/// Runs the Python interpreter `executable` on the finder script, given on its standard input, and returns what it
/// printed with blanks and line breaks trimmed from both ends: the path of its Python library. No shell is involved
/// and no file is written. Empty when the program cannot be started, fails, or does not finish within `timeoutMs`.
std::string findPythonLibrary(std::string const& executable, std::string const& script, int timeoutMs = 60000);

}    // namespace Ombrelix
