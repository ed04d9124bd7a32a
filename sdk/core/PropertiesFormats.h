#pragma once

// Internal to PropertiesIO: the two text forms of a property tree.

#include "sdk/core/Expected.h"

#include <functional>
#include <memory>
#include <string>

namespace Ombrelix {

class Properties;

namespace PropertiesDetail {

/// Groups nested deeper than this are refused by the readers, so that hostile input cannot exhaust the stack.
constexpr int maxGroupDepth = 256;

Utils::Expected<std::unique_ptr<Properties>> readXmlTree(std::string const& text);
/// Parses `size` bytes at `text` in place, overwriting them. On failure `original` is asked for the text as it was,
/// in which the error's line and column are counted.
Utils::Expected<std::unique_ptr<Properties>> readXmlTreeInPlace(char* text, std::size_t size,
                                                                std::function<std::string()> const& original);
Utils::Expected<std::string> writeXmlTree(Properties const& tree, std::string const& comment);

Utils::Expected<std::unique_ptr<Properties>> readJsonTree(std::string const& text);
Utils::Expected<std::string> writeJsonTree(Properties const& tree, bool indented);

}    // namespace PropertiesDetail

}    // namespace Ombrelix
