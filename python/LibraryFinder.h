#pragma once

#include <optional>
#include <string>

namespace Ombrelix {

/// Runs the Python interpreter `executable` on the finder script, given on its standard input, and returns what it
/// printed with blanks and line breaks trimmed from both ends: the path of its Python library. No shell is involved
/// and no file is written. Empty when the program cannot be started, fails, or does not finish within `timeoutMs`.
std::string findPythonLibrary(std::string const& executable, std::string const& script, int timeoutMs = 60000);

/// Loads the shared library `name` (a bare name is searched by the loader's own rules), asks the loader for the path
/// of the file it took and unloads it again. None when it does not load; an empty text when the loader names no path.
std::optional<std::string> loadableLibraryPath(std::string const& name);

}    // namespace Ombrelix
