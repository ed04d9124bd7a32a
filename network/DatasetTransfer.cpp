#include "network/DatasetTransfer.h"

#include "network/FileDownload.h"
#include "network/MultipartBody.h"
#include "network/ProjectEvents.h"
#include "network/RequestInternal.h"
#include "network/WriteRequests.h"

#include "files/PathLoading.h"
#include "sdk/core/Log.h"
#include "sdk/image/SharedImageSet.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <fmt/format.h>

namespace Ombrelix::Network {

namespace {

std::string rejectionMessage(Response const& response)
{
    std::string message = fmt::format("The server rejected the dataset (HTTP status {})", static_cast<int>(response.status));
    for (std::string const& line : errorDetails(jsonObjectOf(response.body)))
        message += "\n\t" + line;
    return message;
}

}    // namespace

Utils::Expected<int> addDatasetToProject(Filesystem::Url const& projectUrl, SharedImageSet const& image, ByteBufferView& fileBytes,
                                         std::string const& fileName, DatasetUpload const& upload, AuthorizationProvider const& provider,
                                         Progress* progress, AfterCancel afterCancel)
{
    MultipartBody body;
    QByteArray const thumbnail = thumbnailPng(image);

    body.addBytes("metajson", ByteBufferView(upload.description.constData(), std::size_t(upload.description.size())), "application/json", nullptr);
    if (!upload.externalPath)
        body.addBytes("file", fileBytes, "application/octet-stream", fileName.c_str());
    else
        body.addText("dataSourcePath", *upload.externalPath, "text/plain");
    body.addText("data_source_loader", upload.loader, "text/plain");
    body.addText("data_source_loader_options", upload.loaderOptions, "text/plain");
    body.addText("data_source_image_index", std::to_string(upload.imageIndex), "text/plain");
    body.addBytes("thumbnail", ByteBufferView(thumbnail.constData(), std::size_t(thumbnail.size())), "application/octet-stream", "file.png");
    if (!body.isValid())
        return Utils::makeUnexpected(std::string("Internal error: the upload could not be assembled"));

    // Each upload that reaches the server adds a dataset: when its answer does not come, the events since it started
    // tell whether the server added this one.
    Utils::Expected<int, HttpStatus> before = Utils::makeUnexpected(NoStatus);
    QString const name = QJsonDocument::fromJson(upload.description).object().value("name").toString();
    int addedId = 0;
    Progress::Task task(progress, 0, "Uploading dataset...");
    RequestOptions requestOptions;
    requestOptions.logBodies = false;
    WriteResult const sent = runWrite(
        task.text(), &task,
        [&](Progress::Task* running) {
            before = queryLatestProjectEventTimestamp(projectUrl, provider);
            return blockingRequestInternal(projectUrl.string() + "/datasets", &provider, Post, MultipartFormData, {}, &body, true, running, requestOptions);
        },
        [&](Progress::Task* reading) -> Utils::Expected<bool> {
            if (!before)
                return Utils::makeUnexpected(std::string("the project's events could not be read before the upload"));
            for (int from = *before;;)
            {
                std::optional<std::vector<RemoteEvent>> const events = queryProjectEvents(projectUrl, from, false, provider, reading);
                if (!events)
                    return Utils::makeUnexpected(std::string("the project's events could not be read"));
                if (events->empty())
                    return false;
                for (RemoteEvent const& event : *events)
                {
                    from = event.timestamp;
                    QJsonObject const record = event.event.value("data").toObject();
                    QJsonObject const source = record.value("data_source").toObject();
                    bool const same = source.value("path").toString().toStdString() == upload.externalPath.value_or("") &&
                                      source.value("loader").toString().toStdString() == upload.loader &&
                                      source.value("image_index").toInt(-1) == upload.imageIndex;
                    if (event.event.value("type").toString() == "2" && record.value("name").toString() == name && same)
                    {
                        addedId = record.value("id").toInt(0);
                        return addedId > 0;
                    }
                }
            }
        },
        false, afterCancel);
    if (sent.held == WriteResult::Held::Yes)
        return addedId;
    if (!sent.applied())
        return Utils::makeUnexpected(sent.refused() ? rejectionMessage(sent.response) : "The dataset was not added: " + sent.failureText() + ".");
    // Without the id the dataset cannot be addressed: reporting 0 would make the caller write to a dataset that
    // does not exist.
    QJsonValue const id = jsonObjectOf(sent.response.body).value("id");
    if (!id.isDouble() || id.toDouble() != static_cast<double>(id.toInt()) || id.toInt() <= 0)
        return Utils::makeUnexpected(
            fmt::format("The server accepted the dataset (HTTP status {}) but did not return its id", static_cast<int>(sent.response.status)));
    return id.toInt();
}

Utils::Expected<std::unique_ptr<SharedImageSet>, HttpError> downloadOmbrelixFile(Filesystem::Url const& url, AuthorizationProvider const& provider,
                                                                                Progress* progress)
{
    Progress::Task task(progress, 0, "Downloading image...");
    FileDownload download = blockingDownload(url, &provider, ".oxf", &task);
    if (std::optional<HttpError> error = download.response.error())
    {
        if (error->status() == NotFound)
            return std::unique_ptr<SharedImageSet>();
        return Utils::makeUnexpected(std::move(*error));
    }
    task.setText("Unpacking image...");
    std::unique_ptr<SharedImageSet> image = IO::loadSharedImageSetFromOmbrelixFile(download.file->path(), progress);
    if (!image)
    {
        Log::error("", "The file downloaded from {} is not an image in the Ombrelix file format", url.string());
        return Utils::makeUnexpected(HttpError(download.response.status, "The downloaded file is not an image in the Ombrelix file format"));
    }
    return image;
}

}    // namespace Ombrelix::Network
