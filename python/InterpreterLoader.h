#pragma once

#include "sdk/python/PythonInterpreterInterface.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Ombrelix {

/// The interpreter plug-in files of a folder: the one for a Python minor version and every version offered.
struct InterpreterPluginChoice
{
    /// Absolute path of the first file, in name order, for the wanted minor version; empty when there is none.
    std::string path;
    /// The minor versions of all plug-in files, in name order (duplicates kept).
    std::vector<int> availableVersions;
};

/// Looks for files whose absolute path ends in "OmbrelixPythonInterpreter3.<minor>.so" (any prefix, such as "lib").
/// Only the minor version is compared. A missing folder offers nothing.
InterpreterPluginChoice chooseInterpreterPlugin(std::string const& folder, int minor);

/// Loads the interpreter plug-in of the Python version from `folder` and lets it create the interpreter for the
/// library (and the executable and virtual environment, when given). The plug-in stays loaded for the rest of the
/// process. Null, with an error in the log ("Python"), when there is no plug-in for the version or it cannot be
/// loaded or refuses; null without a message when its entry gives null.
std::unique_ptr<PythonInterpreterInterface> loadInterpreterPlugin(std::string const& folder, std::string const& libraryPath, int major, int minor,
                                                                  std::optional<std::string> const& executable, std::string const& venvName);

/// UTF-8 to a wide text (UTF-32); throws `std::runtime_error` for text that is not valid UTF-8.
std::wstring utf8ToWide(std::string const& text);

}    // namespace Ombrelix
