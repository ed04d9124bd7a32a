#pragma once

#include "model/TagSystem.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Ombrelix {

/// Local tag identifier to the identifier of the remote tag with the same name and kind; tags sharing both are paired
/// in their order, whatever their positions in the two lists. Nothing when a local tag has no partner.
std::optional<std::map<std::string, std::string>> pairTagsByNameAndKind(std::vector<TagType> const& local, std::vector<TagType> const& remote);

}    // namespace Ombrelix
