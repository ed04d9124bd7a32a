#pragma once

// Internal to PropertiesIO: the two text forms of a property tree.

#include "sdk/core/Expected.h"

#include <memory>
#include <string>

class QIODevice;

namespace Ombrelix {

class Properties;

namespace PropertiesDetail {

/// Groups nested deeper than this are refused by the readers, so that hostile input cannot exhaust the stack.
constexpr int maxGroupDepth = 256;

Utils::Expected<std::unique_ptr<Properties>> readXmlTree(std::string const& text);
/// Reads the device, open for reading, to its end.
Utils::Expected<std::unique_ptr<Properties>> readXmlTree(QIODevice& device);
Utils::Expected<std::string> writeXmlTree(Properties const& tree, std::string const& comment);

Utils::Expected<std::unique_ptr<Properties>> readJsonTree(std::string const& text);
Utils::Expected<std::string> writeJsonTree(Properties const& tree, bool indented);

}    // namespace PropertiesDetail

}    // namespace Ombrelix
