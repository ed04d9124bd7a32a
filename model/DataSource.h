#pragma once

#include "sdk/core/Properties.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string>

class QJsonObject;

namespace Ombrelix {

class Project;
class SharedImageSet;

/// Where a dataset's image comes from and how to load it. An empty path means the project's own copy.
///
/// Project-file group "dataSource": "externalId" (optional int), "path", "loader", sub-group "loaderOptions" (read
/// also under the older name "dataSourceLoaderOptions"), "imageIndex" (uint64), "hash" (optional uint64).
struct DataSource
{
    /// Identifier of one of the project's external data storages, when the image lives there.
    std::optional<int> externalId;
    /// File path, URL, or with `externalId` the path inside that storage; empty for the project's own copy.
    std::string path;
    /// Identifier of the IO algorithm that reads the image ("IO.OmbrelixFileIo", ...).
    std::string loader;
    Properties loaderOptions;
    /// Which of the loader's image sets to take.
    std::uint64_t imageIndex = 0;
    /// The server's hash of the image; kept and written back, never interpreted.
    std::optional<unsigned long long> hash;

    bool operator==(DataSource const& other) const;
    bool operator!=(DataSource const& other) const { return !(*this == other); }

    /// The source of an image copied into the project: no path, loader "IO.OmbrelixFileIo".
    static DataSource ownCopy();

    /// Reads the record; throws std::runtime_error "Missing data source path" or "Missing data source loader"
    /// (fields read before the throw keep their new values).
    void configure(Properties const& record);
    void configuration(Properties& record) const;

    /// The "data_source" object of a server dataset; wrong types fall back to defaults, so the result is always set.
    static std::optional<DataSource> fromJson(QJsonObject const& object);
    /// The single source the readers recorded on a loaded image (path dropped when `owned`); otherwise the own copy
    /// when `owned`, else nothing.
    static std::optional<DataSource> fromImage(SharedImageSet const& image, bool owned);

    /// Remote projects own every image outside external storages; the other kinds those without a path.
    bool isOwnedByProject(Project const& project) const;
};

namespace IO {

/// The data source of a dataset moved from the project folder `fromFolder` to the one in `toFolder`. A file path
/// relative to the old folder stays as it is when it names an existing entry inside the new folder, and becomes the
/// absolute path below the old folder otherwise; own copies (empty path), absolute paths and URLs do not change.
DataSource relocatedDataSource(DataSource source, QString const& fromFolder, QString const& toFolder);

}    // namespace IO
}    // namespace Ombrelix
