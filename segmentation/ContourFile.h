#pragma once

#include "sdk/core/Expected.h"

#include <memory>
#include <optional>
#include <string>

namespace Ombrelix {
namespace Seg {
class ContoursStorageComponent;
}

/// Contour files: the tree of a contour store as JSON or XML.
namespace ContourFile {

enum class Format
{
    Json,
    Xml
};

/// The format of a path by its extension in any case (".json", ".xml"); none for any other.
std::optional<Format> formatOf(std::string const& path);

/// Writes the store's contours (JSON indented); false when the file could not be written.
bool write(Seg::ContoursStorageComponent const& store, std::string const& path, Format format);

/// Reads the contours of a label map of `frameCount` frames: XML for ".xml" in any case, JSON for any other
/// extension; fails with the reason for a file that cannot be parsed or holds an unreadable contour.
Utils::Expected<std::unique_ptr<Seg::ContoursStorageComponent>> read(std::string const& path, int frameCount);

}    // namespace ContourFile
}    // namespace Ombrelix
