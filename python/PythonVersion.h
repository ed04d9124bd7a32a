#pragma once

#include <optional>
#include <string>

namespace Ombrelix {

struct PythonVersion
{
    int major = 0;
    int minor = 0;
};

/// The first "<digit>.<digits>" of a version text such as the Python library's Py_GetVersion() gives
/// ("3.12.4 (main, ...)" is 3.12); nothing when the text holds none or the minor number does not fit an int.
std::optional<PythonVersion> parsePythonVersion(std::string const& text);

}    // namespace Ombrelix
