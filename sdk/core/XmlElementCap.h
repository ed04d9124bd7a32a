#pragma once

#include "sdk/core/Expected.h"

#include <cstdint>
#include <string>

namespace Ombrelix::Filesystem {

/// Whether the XML file at `path` holds at most `maximumElements` elements; an error when it cannot be read.
/// Parsed, an element takes a few hundred bytes, so a small file can take far more memory than its size: readers of
/// large files check this before they parse. Start tags are counted ('<' not followed by '/', '!' or '?') in one
/// pass over the file, without holding it; comments and character data can only make the count larger.
Utils::Expected<bool> holdsAtMostXmlElements(std::string const& path, std::uint64_t maximumElements);

}    // namespace Ombrelix::Filesystem
