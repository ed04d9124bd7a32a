#pragma once

#include "sdk/core/Expected.h"
#include "sdk/core/Properties.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Ombrelix {

class Progress;
class SharedImageSet;

namespace Dicom {
class DatasetCache;
}

namespace Import {

/// One dataset to import.
struct Entry
{
    /// Local path, folder or URL text of the data.
    QString path;
    /// Identifier of the reader; empty to have one chosen.
    std::string loaderId;
    Properties loaderConfiguration;
    /// When set, only that image set of the loaded ones is kept.
    std::optional<std::uint64_t> imageIndex;
    /// Label-map file for the dataset; empty for none.
    QString labelMapPath;
    /// Dataset name; empty to derive one.
    std::string name;
    /// The line of the data list that named the entry (counted from 1), 0 for an entry of no list, and its label map
    /// as the list gives it: what a refusal names.
    int listLine = 0;
    QString listedLabelMapPath;

    /// The label map as the user gave it: as listed, else its path.
    QString shownLabelMapPath() const { return listedLabelMapPath.isEmpty() ? labelMapPath : listedLabelMapPath; }
};

/// The image sets of an entry, each with a `DataSourceComponent` whose first source names the entry's path, the
/// reader used, its configuration and the set's position in the reader's output (from which the import builds the
/// dataset's data source).
///
/// A named reader (or "DICOM.DicomIOAlgorithmFolder" for an "http", "https" or "pacs" URL without one) reads the
/// entry's path as given. Otherwise the readers that claim the file (the local file of a "file" URL) are all tried,
/// and a file that more than one of them reads is refused rather than guessed. With an image index only that set is
/// returned; an automatic load that finds no image sets gives an empty list. `leftOut`, when given, receives why the
/// DICOM reader left objects of the entry out while it loaded others (files it could not read, refused series), each
/// naming its file.
Utils::Expected<std::vector<std::unique_ptr<SharedImageSet>>> loadEntryAsImage(Entry const& entry, std::shared_ptr<Dicom::DatasetCache> cache,
                                                                               Progress* progress, std::vector<std::string>* leftOut = nullptr);

}    // namespace Import
}    // namespace Ombrelix
