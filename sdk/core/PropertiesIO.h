#pragma once

#include "sdk/core/Expected.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Ombrelix {

class Properties;

/// Reading and writing property trees as XML (docs/properties-xml.md) and JSON.
///
/// The `read…`/`write…` functions return the reason of a failure (with the line and column, or the parameter, that
/// caused it); the `load…`/`save…` functions are their short forms for callers that only need success.
/// Files are written atomically: a failed write leaves the old file as it was.
namespace PropertiesIO {

enum Format : int
{
    XML = 0,
    JSONCompact = 3,
    JSONIndented = 4
};

/// The XML form's version that this program writes and the only one it reads.
constexpr int xmlVersion = 1;

Utils::Expected<std::unique_ptr<Properties>> readXML(std::string const& text);
Utils::Expected<std::unique_ptr<Properties>> readJSON(std::string const& text);
/// XML when the text starts with '<', JSON otherwise.
Utils::Expected<std::unique_ptr<Properties>> read(std::string const& text);
Utils::Expected<std::unique_ptr<Properties>> readXMLFile(std::string const& path);
/// The same for a file of at most `maximumBytes`: a larger one fails, naming its size and the cap, before it is read.
Utils::Expected<std::unique_ptr<Properties>> readXMLFile(std::string const& path, std::uint64_t maximumBytes);
Utils::Expected<std::unique_ptr<Properties>> readJSONFile(std::string const& path);

/// The text of a tree in `format`; `comment` (XML only) is written as a comment before the root element.
Utils::Expected<std::string> write(Properties const& tree, int format = XML, std::string const& comment = {});
Utils::Expected<void> writeFile(Properties const& tree, std::string const& path, int format = XML, std::string const& comment = {});

std::unique_ptr<Properties> loadFromXML(std::string const& path);
std::unique_ptr<Properties> loadFromJSON(std::string const& path);
std::unique_ptr<Properties> loadFromString(std::string const& text);
/// `format` must be XML for saveToXML and one of the JSON formats for saveToJSON.
bool saveToXML(Properties const& tree, std::string const& path, int format = XML, std::string const& comment = {});
bool saveToJSON(Properties const& tree, std::string const& path, int format = JSONIndented, std::string const& comment = {});
std::optional<std::string> saveToString(Properties const& tree, int format = XML, std::string const& comment = {});

}    // namespace PropertiesIO

}    // namespace Ombrelix
