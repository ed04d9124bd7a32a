/*
 * Turns a location text into a `Location` and decides which series it lets through.
 * `parseLocation` tries the text as an existing local path first, then as a URL whose query items
 * fill the filters, which `accepts` applies later.
 */
#include "sdk/dicom/DicomLocation.h"

#include <fmt/core.h>

#include <algorithm>
#include <filesystem>

namespace Ombrelix::Dicom {

bool Location::accepts(std::string const& seriesInstanceUid) const
{
    // An empty list means no limit; otherwise the UID must match an entry exactly.
    return series.empty() || std::find(series.begin(), series.end(), seriesInstanceUid) != series.end();
}

Ombrelix::Utils::Expected<Location> parseLocation(std::string const& text)
{
    Location location;
    // Taking an error code keeps the filesystem checks from throwing; a path that cannot be
    // checked counts as missing.
    std::error_code error;
    if (text.empty())
        return Ombrelix::Utils::makeUnexpected(std::string("No DICOM location was given"));
    // A path that exists is taken as it is, also when it holds characters that a URL would read as a query.
    if (std::filesystem::exists(text, error))
    {
        location.path = text;
        location.kind = std::filesystem::is_directory(text, error) ? Location::Kind::Folder : Location::Kind::File;
        return location;
    }

    Filesystem::Url const url(text);
    for (auto const& item : url.subqueries())
    {
        // Series add up, but a later "recursive" overwrites an earlier one:
        // "recursive=1&recursive=yes" ends as false. An empty series value is dropped, since as an
        // entry it would shut out every real series.
        std::string const value = Filesystem::Url::percentDecoded(item.value());
        if (item.key() == "series" && !value.empty())
            location.series.push_back(value);
        else if (item.key() == "recursive")
            location.recursive = value == "1" || value == "true";
    }

    std::string const& scheme = url.scheme();
    if (scheme == "pacs" || scheme == "http" || scheme == "https")
    {
        location.kind = scheme == "pacs" ? Location::Kind::Pacs : Location::Kind::DicomWeb;
        location.url = url;
        if (url.host().empty())
            return Ombrelix::Utils::makeUnexpected(fmt::format("The DICOM address '{}' names no host", text));
        return location;
    }
    if (!scheme.empty() && scheme != "file")
        return Ombrelix::Utils::makeUnexpected(fmt::format("Unknown DICOM location '{}'", text));

    // Only texts with a "file" scheme or none get here, so a path with query items is checked
    // without them.
    location.path = scheme == "file" ? url.toLocalFile() : Filesystem::Url::percentDecoded(url.path());
    if (location.path.empty() || !std::filesystem::exists(location.path, error))
        return Ombrelix::Utils::makeUnexpected(fmt::format("The DICOM location '{}' does not exist", text));
    location.kind = std::filesystem::is_directory(location.path, error) ? Location::Kind::Folder : Location::Kind::File;
    return location;
}

}    // namespace Ombrelix::Dicom
