#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace Ombrelix::Network {

/// The elements of the JSON array `text` in runs of `elementsPerRun` whole elements (the last run may be shorter),
/// each the text between its first element's start and its last element's end, with the commas between them, so that
/// "[" + run + "]" is an array of those elements: a long listing can be parsed in parts at once. Only the structure
/// is followed (strings, nesting, commas at the top level); the values are left to the parser of each run. Nothing
/// when the text is not one array with non-empty elements, for the caller to parse it whole and report the fault.
std::optional<std::vector<std::string_view>> jsonArrayRuns(std::string_view text, std::size_t elementsPerRun);

}    // namespace Ombrelix::Network
