#include "model/DatasetTransfer.h"

#include "model/DataDescriptor.h"
#include "model/Project.h"
#include "sdk/core/Log.h"
#include "sdk/core/PropertiesIO.h"
#include "sdk/image/Data.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace Ombrelix::Network {

namespace {

/// The kind of external store that no dataset may be uploaded to.
constexpr int UnsupportedStorageKind = 99;

QJsonObject metaDataJson(ImageMetadata const& metadata)
{
    QJsonArray grouping;
    for (std::string const& key : metadata.grouping)
        grouping.append(QString::fromStdString(key));
    return {
        {"dimensions", QJsonObject{{"width", metadata.width}, {"height", metadata.height}, {"slices", metadata.slices}, {"channels", metadata.channels}}},
        {"spacing", QJsonObject{{"x", metadata.spacing.x()}, {"y", metadata.spacing.y()}, {"z", metadata.spacing.z()}}},
        {"modality", QString::fromStdString(Data::modalityString(static_cast<Data::Modality>(metadata.modality)))},
        {"image_number", metadata.images},
        {"byte_size", static_cast<qint64>(metadata.byteSize)},
        {"pixel_type", metadata.type},
        {"shift", metadata.shift},
        {"scale", metadata.scale},
        {"grouping", grouping},
    };
}

QJsonArray tagsJson(TagValues const& values)
{
    QJsonArray tags;
    std::size_t const count = values.tagSystem().tagTypes().size();
    for (std::size_t i = 0; i < count; ++i)
    {
        TagType const type = values.type(i);
        QJsonObject tag{{"id", type.id}};
        switch (type.kind)
        {
            case TagType::Bool: tag.insert("value", values.getBool(i)); break;
            case TagType::Enum: tag.insert("value", values.getEnumName(i)); break;
            case TagType::Float: tag.insert("value", static_cast<double>(values.getFloat(i))); break;
            default: Log::warn("", "Unknown TagType"); break;
        }
        tags.append(tag);
    }
    return tags;
}

QByteArray descriptionJson(DataDescriptor const& descriptor, SharedImageSet const& image)
{
    QJsonObject const description{
        {"name", descriptor.name},
        {"meta_data", metaDataJson(imageMetadataForDescriptor(descriptor, image))},
        {"tags", tagsJson(descriptor.tagValues)},
    };
    return QJsonDocument(description).toJson(QJsonDocument::Indented);
}

/// The path to announce for an image in an external store; an error when the store cannot take it.
Utils::Expected<std::string> externalStoragePath(DataDescriptor const& descriptor)
{
    std::optional<ExternalDataStorage> const storage = descriptor.project.findExternalDataStorage(*descriptor.dataSource.externalId);
    if (!storage)
        return Utils::makeUnexpected(std::string("Internal error: the DataDescriptor references a non-existing externalStorage in the project"));
    std::string const& path = descriptor.dataSource.path;
    int const kind = static_cast<int>(storage->type);
    if (kind == static_cast<int>(ExternalDataStorageType::DicomWeb) && path.rfind("studies/", 0) != 0)
        return Utils::makeUnexpected(std::string("Paths to DICOMweb data must be relative and start with 'studies/'"));
    if (kind == UnsupportedStorageKind)
        return Utils::makeUnexpected(std::string("Internal error: adding a DataDescriptor with unsupported ExternalDataStorage should not be possible."));
    return path;
}

}    // namespace

Utils::Expected<int> addDatasetToProject(Filesystem::Url const& projectUrl, SharedImageSet const& image, ByteBufferView& fileBytes,
                                         std::string const& fileName, DataDescriptor const& descriptor, AuthorizationProvider const& provider,
                                         Progress* progress, AfterCancel afterCancel)
{
    DatasetUpload upload;
    upload.description = descriptionJson(descriptor, image);
    DataSource const& source = descriptor.dataSource;
    if (source.externalId)
    {
        Utils::Expected<std::string> path = externalStoragePath(descriptor);
        if (!path)
            return Utils::makeUnexpected(path.error());
        upload.externalPath = std::move(*path);
    }
    upload.loader = source.loader;
    std::optional<std::string> options = PropertiesIO::saveToString(source.loaderOptions, PropertiesIO::JSONCompact, std::string());
    if (!options)
        return Utils::makeUnexpected(std::string("Internal error: Could not convert resource loader options to JSON"));
    upload.loaderOptions = std::move(*options);
    upload.imageIndex = source.imageIndex;
    return addDatasetToProject(projectUrl, image, fileBytes, fileName, upload, provider, progress, afterCancel);
}

}    // namespace Ombrelix::Network
