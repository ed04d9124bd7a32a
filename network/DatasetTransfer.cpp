#include "network/DatasetTransfer.h"

#include "network/MultipartBody.h"
#include "network/RequestInternal.h"

#include "io/PathLoading.h"
#include "model/DataDescriptor.h"
#include "model/Project.h"
#include "sdk/core/Log.h"
#include "sdk/core/PropertiesIO.h"
#include "sdk/image/Data.h"
#include "sdk/image/SharedImageSet.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <fmt/format.h>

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

std::string rejectionMessage(Response const& response)
{
    std::string message = fmt::format("The server rejected the dataset (HTTP status {})", static_cast<int>(response.status));
    for (std::string const& line : errorDetails(jsonObjectOf(response.body)))
        message += "\n\t" + line;
    return message;
}

}    // namespace

Utils::Expected<int> addDatasetToProject(Filesystem::Url const& projectUrl, SharedImageSet const& image, ByteBufferView& fileBytes,
                                         std::string const& fileName, DataDescriptor const& descriptor, AuthorizationProvider const& provider,
                                         Progress* progress)
{
    MultipartBody body;
    QByteArray const description = descriptionJson(descriptor, image);
    QByteArray const thumbnail = thumbnailPng(image);

    body.addBytes("metajson", ByteBufferView(description.constData(), std::size_t(description.size())), "application/json", nullptr);
    DataSource const& source = descriptor.dataSource;
    if (!source.externalId)
        body.addBytes("file", fileBytes, "application/octet-stream", fileName.c_str());
    else
    {
        Utils::Expected<std::string> path = externalStoragePath(descriptor);
        if (!path)
            return Utils::makeUnexpected(path.error());
        body.addText("dataSourcePath", *path, "text/plain");
    }
    body.addText("data_source_loader", source.loader, "text/plain");
    std::optional<std::string> const options = PropertiesIO::saveToString(source.loaderOptions, PropertiesIO::JSONCompact, std::string());
    if (!options)
        return Utils::makeUnexpected(std::string("Internal error: Could not convert resource loader options to JSON"));
    body.addText("data_source_loader_options", *options, "text/plain");
    body.addText("data_source_image_index", std::to_string(source.imageIndex), "text/plain");
    body.addBytes("thumbnail", ByteBufferView(thumbnail.constData(), std::size_t(thumbnail.size())), "application/octet-stream", "file.png");
    if (!body.isValid())
        return Utils::makeUnexpected(std::string("Internal error: the upload could not be assembled"));

    Progress::Task task(progress, 0, "Uploading dataset...");
    RequestOptions requestOptions;
    requestOptions.logBodies = false;
    Response const response = blockingRequestInternal(projectUrl.string() + "/datasets", &provider, Post, MultipartFormData, {}, body.mime(), true,
                                                      &task, requestOptions);
    if (!isSuccessStatus(response.status))
        return Utils::makeUnexpected(rejectionMessage(response));
    // Without the id the dataset cannot be addressed: reporting 0 would make the caller write to a dataset that
    // does not exist.
    QJsonValue const id = jsonObjectOf(response.body).value("id");
    if (!id.isDouble() || id.toDouble() != static_cast<double>(id.toInt()) || id.toInt() <= 0)
        return Utils::makeUnexpected(
            fmt::format("The server accepted the dataset (HTTP status {}) but did not return its id", static_cast<int>(response.status)));
    return id.toInt();
}

Utils::Expected<std::unique_ptr<SharedImageSet>, HttpError> downloadOmbrelixFile(Filesystem::Url const& url, AuthorizationProvider const& provider,
                                                                                Progress* progress)
{
    Progress::Task task(progress, 0, "Downloading image...");
    Response const response = blockingRequestInternal(url.string(), &provider, Get, NoContentType, {}, nullptr, true, &task);
    if (std::optional<HttpError> error = response.error())
    {
        if (error->status() == NotFound)
            return std::unique_ptr<SharedImageSet>();
        return Utils::makeUnexpected(std::move(*error));
    }
    task.setText("Unpacking image...");
    std::unique_ptr<SharedImageSet> image = IO::loadSharedImageSetFromBuffer(ByteBufferView(response.body.data(), response.body.size()), progress);
    if (!image)
    {
        Log::error("", "The file downloaded from {} is not an image in the Ombrelix file format", url.string());
        return Utils::makeUnexpected(HttpError(response.status, "The downloaded file is not an image in the Ombrelix file format"));
    }
    return image;
}

}    // namespace Ombrelix::Network
