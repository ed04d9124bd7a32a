#pragma once

#include "sdk/core/Expected.h"
#include "sdk/core/Filesystem.h"

#include <string>
#include <vector>

namespace Ombrelix::Dicom {

/// What a location text given to the DICOM loaders names.
///
/// Forms: a local path (file or folder); a "file" URL, or a path, with the query items "series" (a
/// SeriesInstanceUID; may repeat) and "recursive" ("1" or "0"); a PACS address
/// "pacs://CALLEDAE@host:port?..."; a DICOMweb address "http(s)://host/base[/studies/{study}[/series/{series}]]?...".
struct Location
{
    enum class Kind
    {
        File,
        Folder,
        Pacs,
        DicomWeb,
    };

    Kind kind = Kind::File;
    /// The local path of files and folders.
    std::string path;
    /// The address of PACS and DICOMweb sources, query included.
    Filesystem::Url url;
    /// Only these series, when not empty.
    std::vector<std::string> series;
    bool recursive = false;

    bool isRemote() const { return kind == Kind::Pacs || kind == Kind::DicomWeb; }
    bool accepts(std::string const& seriesInstanceUid) const;
};

/// Reads a location text; fails for unknown schemes and local paths that do not exist.
Ombrelix::Utils::Expected<Location> parseLocation(std::string const& text);

}    // namespace Ombrelix::Dicom
