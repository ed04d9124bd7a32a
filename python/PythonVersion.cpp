/*
 * Takes the first "digit.digits" from a text: "3.12.4" gives major 3 and minor 12. No match, or a
 * number too large for int, gives none.
 */
#include "python/PythonVersion.h"

#include <regex>
#include <stdexcept>

namespace Ombrelix {

std::optional<PythonVersion> parsePythonVersion(std::string const& text)
{
    std::smatch match;
    if (!std::regex_search(text, match, std::regex(R"((\d)\.(\d+))")))
        return std::nullopt;
    try
    {
        return PythonVersion{std::stoi(match[1].str()), std::stoi(match[2].str())};
    }
    catch (std::out_of_range const&)
    {
        return std::nullopt;
    }
}

}    // namespace Ombrelix
