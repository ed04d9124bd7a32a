/*
 * Converts data source descriptions between the struct, the project file's Properties, the
 * server's JSON and the record that readers leave on a loaded image. An empty path carries meaning
 * throughout: it marks the project's own copy, so fromJson and fromImage clear or omit the path
 * where the project holds the image. The configure and configuration methods mirror one another,
 * with optional fields expressed by a missing entry. The relocation function works on the path
 * alone, for datasets that move between project folders.
 */
#include "model/DataSource.h"

#include "files/ProjectFileTransfer.h"
#include "model/Project.h"

#include "sdk/core/Log.h"
#include "sdk/core/PropertiesIO.h"
#include "sdk/image/DataSourceComponent.h"
#include "sdk/image/SharedImageSet.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace Ombrelix {

namespace {

/// The leading decimal digits of the server's hash text; nothing when it does not start with a digit or overflows.
std::optional<unsigned long long> parseHash(std::string const& text)
{
    // std::stoull skips leading blanks and accepts a sign, so "-1" would come back as a huge
    // number without the digit test. "12ab" gives 12, "ab12" gives nothing, and
    // "18446744073709551616" throws out of range and also gives nothing.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front())))
        return std::nullopt;
    try
    {
        return std::stoull(text, nullptr, 10);
    }
    catch (std::exception const&)
    {
        return std::nullopt;
    }
}

Properties loaderOptionsFromJson(QJsonValue const& value)
{
    // toObject turns a missing, null or non-object value into an empty object, so those cases take
    // the early return too.
    QJsonObject const options = value.toObject();
    if (options.isEmpty())
        return Properties();    // most datasets have none: no text to write and read back
    QByteArray const text = QJsonDocument(options).toJson(QJsonDocument::Compact);
    std::unique_ptr<Properties> tree = PropertiesIO::loadFromString(text.toStdString());
    if (!tree)
    {
        Log::error("", "Could not convert the data_source.loader_options to Properties");
        return Properties();
    }
    return std::move(*tree);
}

/// Loader options compare by content; the name of the group that held them carries nothing.
bool sameOptions(Properties a, Properties b)
{
    // Both parameters are copies, so clearing the names leaves the compared data sources
    // untouched.
    a.setName({});
    b.setName({});
    return a == b;
}

}    // namespace

bool DataSource::operator==(DataSource const& other) const
{
    return externalId == other.externalId && path == other.path && loader == other.loader && imageIndex == other.imageIndex &&
           hash == other.hash && sameOptions(loaderOptions, other.loaderOptions);
}

DataSource DataSource::ownCopy()
{
    DataSource source;
    source.loader = "IO.OmbrelixFileIo";
    return source;
}

void DataSource::configure(Properties const& record)
{
    int storage = 0;
    // Absence resets the field, so configuring an object a second time does not keep the earlier
    // storage id; the hash below is treated alike.
    externalId = record.param("externalId", storage) ? std::optional<int>(storage) : std::nullopt;
    if (!record.param("path", path))
        throw std::runtime_error("Missing data source path");
    if (!record.param("loader", loader))
        throw std::runtime_error("Missing data source loader");
    // "dataSourceLoaderOptions" is the name some writers used; "loaderOptions" is the one written.
    Properties const* options = record.subProperties("loaderOptions");
    if (!options)
        options = record.subProperties("dataSourceLoaderOptions");
    if (options)
    {
        loaderOptions = *options;
        loaderOptions.setName({});
    }
    // Reset first because the result of param is ignored here: a record without the entry means
    // index 0.
    imageIndex = 0;
    record.param("imageIndex", imageIndex);
    unsigned long long storedHash = 0;
    hash = record.param("hash", storedHash) ? std::optional<unsigned long long>(storedHash) : std::nullopt;
}

void DataSource::configuration(Properties& record) const
{
    if (externalId)
        record.setParam("externalId", *externalId);
    record.setParam("path", path);
    record.setParam("loader", loader);
    Properties* options = record.subProperties("loaderOptions", true);
    // Emptied before the copy, so options from an earlier write into the same record do not
    // linger.
    options->clear();
    options->copyFrom(loaderOptions);
    record.setParam("imageIndex", imageIndex);
    if (hash)
        record.setParam("hash", *hash);
}

std::optional<DataSource> DataSource::fromJson(QJsonObject const& object)
{
    DataSource source;
    // -1 stands for a missing, null or non-integer id, which leaves 0 usable as a real storage id.
    int const storage = object[QLatin1String("external_storage_id")].toInt(-1);
    source.path = object[QLatin1String("path")].toString().toStdString();
    source.loader = object[QLatin1String("loader")].toString().toStdString();
    // A negative index would wrap around to a huge one.
    source.imageIndex = std::uint64_t(std::max(0, object[QLatin1String("image_index")].toInt(0)));
    source.hash = parseHash(object[QLatin1String("hash")].toString().toStdString());
    source.loaderOptions = loaderOptionsFromJson(object[QLatin1String("loader_options")]);
    if (storage < 0)
        source.path.clear();    // without an external storage the image is the server's own copy
    else
        source.externalId = storage;
    return source;
}

std::optional<DataSource> DataSource::fromImage(SharedImageSet const& image, bool owned)
{
    std::optional<DataSource> const fallback = owned ? std::optional<DataSource>(ownCopy()) : std::nullopt;
    DataSourceComponent const* component = image.components().get<DataSourceComponent>();
    // Several sources cannot be described by one path and index, so such an image is treated like
    // one without a record.
    if (!component || component->sources().size() != 1)
        return fallback;
    DataSourceComponent::DataSourceInfo const& info = component->sources().front();
    DataSource source;
    if (!owned)
        source.path = info.filename;
    source.loader = info.ioAlgorithm;
    source.loaderOptions = info.ioAlgorithmConfig;
    // The readers record non-negative positions; a negative one would wrap around.
    source.imageIndex = std::uint64_t(std::max(0, info.indexInFile));
    return source;
}

bool DataSource::isOwnedByProject(Project const& project) const
{
    return project.type == Project::Remote ? !externalId.has_value() : path.empty();
}

namespace IO {

DataSource relocatedDataSource(DataSource source, QString const& fromFolder, QString const& toFolder)
{
    if (source.path.empty() || !Filesystem::Url(source.path).scheme().empty())
        return source;
    Filesystem::Path const path(source.path);
    if (path.isAbsolute())
        return source;
    // cleanPath resolves ".." in the text, so with the new folder "/new" the path "../x/a.nii"
    // becomes "/x/a.nii" and fails the inside test even if that file exists.
    QString const inNewFolder = QDir::cleanPath(toFolder + "/" + QString::fromStdString(source.path));
    if (isInsideFolder(toFolder, inNewFolder) && QFileInfo::exists(inNewFolder))
        return source;
    // With the old folder "/old", "img/a.nii" becomes "/old/img/a.nii". The folder is made
    // absolute first, so the result does not depend on a later working directory.
    source.path = (Filesystem::Path(QFileInfo(fromFolder).absoluteFilePath().toStdString()) / path).makeNormalized().string();
    return source;
}

}    // namespace IO
}    // namespace Ombrelix
