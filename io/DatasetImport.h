#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <unordered_set>

namespace Ombrelix {

class Project;
class SharedImageSet;

namespace Import {

struct Entry;

/// The sources of a project's datasets, so that an import recognises an image it already holds in constant time:
/// the path the dataset was imported from (URLs as written, file paths cleaned) with the DICOM series the dataset
/// names (empty for none) and the image's position in it.
class ImportedSources
{
public:
    /// Indexes every dataset of the project once.
    explicit ImportedSources(Project const& project);

    bool contains(QString const& path, std::string const& seriesUid, std::uint64_t imageIndex) const;
    void add(QString const& path, std::string const& seriesUid, std::uint64_t imageIndex);

private:
    std::unordered_set<std::string> m_keys;
};

/// The name of the dataset made of the `index`-th image (from 0) of an entry: the entry's name, else the patient
/// name with the sex and birth date that are known, else the series UID, else the path's base name, else the
/// image's own name, else "<noname>"; from the second image on followed by " (index)".
QString datasetName(Entry const& entry, SharedImageSet const& image, std::size_t index);

}    // namespace Import
}    // namespace Ombrelix
