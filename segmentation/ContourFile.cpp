/*
 * Saves and loads contour stores as XML or JSON, with a property tree as the step between. write
 * fills the tree from the store, read parses a tree and builds a store from it.
 */
#include "segmentation/ContourFile.h"

#include "sdk/core/PropertiesIO.h"
#include "sdk/core/String.h"
#include "sdk/seg/ContoursStorageComponent.h"

#include <filesystem>

namespace Ombrelix::ContourFile {

namespace {

// The result includes the dot, so "a.XML" gives ".xml"; a path without extension gives an empty
// text.
std::string lowerCaseExtension(std::string const& path)
{
    return String::toLowerCopy(std::filesystem::path(path).extension().string());
}

}    // namespace

std::optional<Format> formatOf(std::string const& path)
{
    std::string const extension = lowerCaseExtension(path);
    if (extension == ".xml")
        return Format::Xml;
    if (extension == ".json")
        return Format::Json;
    return std::nullopt;
}

// The format argument alone decides; the path's extension is not looked at.
bool write(Seg::ContoursStorageComponent const& store, std::string const& path, Format format)
{
    Properties tree;
    store.configuration(&tree);
    if (format == Format::Xml)
        return PropertiesIO::saveToXML(tree, path, PropertiesIO::XML, "");
    return PropertiesIO::saveToJSON(tree, path, PropertiesIO::JSONIndented, "");
}

Utils::Expected<std::unique_ptr<Seg::ContoursStorageComponent>> read(std::string const& path, int frameCount)
{
    // Anything but ".xml" is read as JSON, so callers who want to refuse other extensions should
    // ask formatOf first.
    auto tree = lowerCaseExtension(path) == ".xml" ? PropertiesIO::readXMLFile(path) : PropertiesIO::readJSONFile(path);
    // A parse error is passed on unchanged.
    if (!tree)
        return Utils::makeUnexpected(tree.error());
    return Seg::ContoursStorageComponent::read(**tree, frameCount);
}

}    // namespace Ombrelix::ContourFile
