#include "network/DatasetEndpoints.h"

#include "network/RequestInternal.h"
#include "network/WriteRequests.h"

#include "sdk/core/Log.h"
#include "sdk/core/String.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace Ombrelix::Network {

namespace {

constexpr int DefaultLockSeconds = 180;

/// Dataset requests log no bodies; `secrets` are kept out of every log line.
Response datasetRequest(std::string const& url, AuthorizationProvider const& provider, RequestType method, ContentType type, ByteBufferView body,
                        bool storeBody, std::vector<std::string> secrets = {}, BodyLimit limit = BodyLimit::Record, Progress::Task* task = nullptr)
{
    RequestOptions options;
    options.logBodies = false;
    options.secrets = std::move(secrets);
    options.bodyLimit = limit;
    return blockingRequestInternal(url, &provider, method, type, body, nullptr, storeBody, task, options);
}

std::string datasetUrl(Filesystem::Url const& projectUrl, std::string const& datasetId)
{
    return projectUrl.string() + "/datasets/" + encoded(datasetId);
}

std::string lockUrl(Filesystem::Url const& projectUrl, std::string const& datasetId, std::string const& token)
{
    return datasetUrl(projectUrl, datasetId) + "/lock/" + encoded(token);
}

QJsonArray jsonArrayOf(std::vector<std::uint8_t> const& body, bool* isArray = nullptr)
{
    QJsonDocument const document = QJsonDocument::fromJson(QByteArray(reinterpret_cast<char const*>(body.data()), static_cast<int>(body.size())));
    if (isArray)
        *isArray = document.isArray();
    return document.array();
}

}    // namespace

Utils::Expected<DatasetLock, HttpStatus> requestDatasetLock(Filesystem::Url const& projectUrl, std::string const& datasetId,
                                                            std::string const& token, AuthorizationProvider const& provider, Progress::Task* task)
{
    // The server counts the lifetime from when it served the request, which is after it was sent: counted from the
    // answer's arrival, an answer that was held on its way would make the lock seem to live longer than it does.
    auto const sent = std::chrono::system_clock::now();
    Response const response =
        datasetRequest(lockUrl(projectUrl, datasetId, token), provider, Put, NoContentType, {}, true, {token}, BodyLimit::Record, task);
    if (!isSuccessStatus(response.status))
    {
        Log::warn("", "Failed to acquire dataset lock ({})", response.outcome());
        return Utils::makeUnexpected(response.status);
    }
    int const seconds = jsonObjectOf(response.body).value("expires_in").toInt(DefaultLockSeconds);
    return DatasetLock{token, sent + std::chrono::seconds(seconds)};
}

std::optional<DatasetLock> lockDataset(Filesystem::Url const& projectUrl, std::string const& datasetId, std::string const& token,
                                       AuthorizationProvider const& provider)
{
    auto lock = requestDatasetLock(projectUrl, datasetId, token, provider);
    if (!lock)
        return std::nullopt;
    return std::move(*lock);
}

bool isLockRefusal(HttpStatus status)
{
    constexpr int RequestTimeout = 408;
    constexpr int TooManyRequests = 429;
    return status >= 400 && status < 500 && status != Unauthorized && status != RequestTimeout && status != TooManyRequests;
}

bool unlockDataset(Filesystem::Url const& projectUrl, std::string const& datasetId, std::string const& token, AuthorizationProvider const& provider)
{
    Response const response = datasetRequest(lockUrl(projectUrl, datasetId, token), provider, Delete, NoContentType, {}, false, {token});
    if (!isSuccessStatus(response.status))
    {
        Log::warn("", "Failed to release dataset lock ({})", response.outcome());
        return false;
    }
    return true;
}

std::vector<std::string> getDatasetIds(Filesystem::Url const& projectUrl, AuthorizationProvider const& provider,
                                       std::optional<std::string> const& seriesInstanceUid)
{
    std::string url = projectUrl.string() + "/datasets";
    if (seriesInstanceUid)
        url += "?seriesInstanceUID=" + encoded(*seriesInstanceUid);
    Response const response = datasetRequest(url, provider, Get, NoContentType, {}, true, {}, BodyLimit::Listing);
    if (!isSuccessStatus(response.status))
    {
        Log::warn("", "Could not get dataset ids");
        return {};
    }
    std::vector<std::string> ids;
    for (QJsonValue const entry : jsonArrayOf(response.body))
    {
        int const id = entry.toObject().value("id").toInt(-1);
        if (id < 0)
        {
            Log::warn("", "Returned JSON is missing an id field");
            continue;
        }
        ids.push_back(std::to_string(id));
    }
    return ids;
}

std::vector<std::pair<std::string, std::string>> getDatasetDicomInstanceUids(Filesystem::Url const& projectUrl, std::string const& datasetId,
                                                                              AuthorizationProvider const& provider)
{
    Response const response = datasetRequest(datasetUrl(projectUrl, datasetId) + "/uids", provider, Get, NoContentType, {}, true);
    if (!isSuccessStatus(response.status))
    {
        Log::warn("", "Could not get dataset ids");
        return {};
    }
    std::vector<std::pair<std::string, std::string>> uids;
    for (QJsonValue const entry : jsonObjectOf(response.body).value("instance_uids").toArray())
    {
        QJsonObject const instance = entry.toObject();
        std::string classUid = instance.value("sop_class_uid").toString().toStdString();
        std::string instanceUid = instance.value("sop_instance_uid").toString().toStdString();
        if (classUid.empty())
            Log::warn("", "Returned JSON is missing an sop_class_uid field");
        else if (instanceUid.empty())
            Log::warn("", "Returned JSON is missing an sop_instance_uid field");
        else
            uids.emplace_back(std::move(classUid), std::move(instanceUid));
    }
    return uids;
}

std::optional<std::vector<DatasetLockHolder>> getLocksState(Filesystem::Url const& projectUrl, AuthorizationProvider const& provider)
{
    Response const response = datasetRequest(projectUrl.string() + "/locks", provider, Get, NoContentType, {}, true, {}, BodyLimit::Listing);
    if (!isSuccessStatus(response.status))
    {
        Log::warn("", "Failed to retrieve lock state");
        return std::nullopt;
    }
    bool isArray = false;
    QJsonArray const locks = jsonArrayOf(response.body, &isArray);
    if (!isArray)
    {
        Log::warn("", "Unexpected output in /locks call");
        return std::nullopt;
    }
    std::vector<DatasetLockHolder> holders;
    for (QJsonValue const entry : locks)
    {
        QJsonObject const lock = entry.toObject();
        DatasetLockHolder& holder = holders.emplace_back();
        holder.datasetId = QString::number(lock.value("dataset").toInt(-1));
        holder.userId = lock.value("user_id").toInt(-1);
        holder.name = lock.value("display_name").toString();
        if (holder.name.isEmpty())
            holder.name = lock.value("user_name").toString();
        holder.since = QDateTime::fromString(lock.value("locked_since").toString(), Qt::ISODateWithMs);
        if (QJsonValue const left = lock.value("expires_in"); left.isDouble())
            holder.until = QDateTime::currentDateTimeUtc().addSecs(qint64(left.toDouble()));
    }
    return holders;
}

std::vector<DatasetDeletion> deleteDatasets(Filesystem::Url const& projectUrl, std::vector<QString> const& datasetIds,
                                            AuthorizationProvider const& provider)
{
    std::vector<DatasetDeletion> results;
    bool cancelled = false;
    for (QString const& id : datasetIds)
    {
        std::string const text = id.toStdString();
        std::string const url = datasetUrl(projectUrl, text);
        if (cancelled)
        {
            results.push_back({id, "Deleting was cancelled before it was sent; the dataset was not deleted", NoStatus});
            continue;
        }
        WriteResult const sent = runWrite(
            "Deleting datasets...", nullptr, [&](Progress::Task* task) { return datasetRequest(url, provider, Delete, NoContentType, {}, false, {}, BodyLimit::Record, task); },
            [&](Progress::Task* task) -> Utils::Expected<bool> {
                Response const record = datasetRequest(url, provider, Get, NoContentType, {}, false, {}, BodyLimit::Record, task);
                if (record.status == NotFound)
                    return true;
                if (!isSuccessStatus(record.status))
                    return Utils::makeUnexpected(record.outcome());
                return false;
            });
        cancelled = sent.response.failure == TransferFailure::Cancelled;
        DatasetDeletion& result = results.emplace_back(DatasetDeletion{id, {}, sent.refused() ? sent.response.status : NoStatus});
        if (sent.applied())
            continue;
        Log::warn("", "Request to delete dataset with ID {} failed", text);
        result.error = sent.refused() ? fmt::format("Request to delete dataset with ID {} failed (HttpCode {})", text, messageFromHttpStatus(sent.response.status))
                                      : "It was not deleted: " + sent.failureText();
    }
    return results;
}

WriteResult updateDatasetMetaData(Filesystem::Url const& projectUrl, QString const& datasetId, QJsonObject const& fields,
                                  AuthorizationProvider const& provider, Progress::Task* task, QJsonObject* heldRecord)
{
    QByteArray const body = QJsonDocument(fields).toJson();
    std::string const url = datasetUrl(projectUrl, datasetId.toStdString());
    return runWrite(
        "Saving the change of the dataset...", task,
        [&](Progress::Task* running) {
            return datasetRequest(url, provider, Put, Json, ByteBufferView(body.constData(), static_cast<std::size_t>(body.size())), true, {},
                                  BodyLimit::Record, running);
        },
        [&](Progress::Task* reading) -> Utils::Expected<bool> {
            Utils::Expected<QJsonObject> record = readDatasetRecord(projectUrl, datasetId, provider, reading);
            if (!record)
                return Utils::makeUnexpected(record.error());
            if (heldRecord)
                *heldRecord = *record;
            return holdsAll(*record, fields);
        });
}

Utils::Expected<QJsonObject> readDatasetRecord(Filesystem::Url const& projectUrl, QString const& datasetId, AuthorizationProvider const& provider,
                                               Progress::Task* task)
{
    Response const response =
        datasetRequest(datasetUrl(projectUrl, datasetId.toStdString()), provider, Get, NoContentType, {}, true, {}, BodyLimit::Record, task);
    if (!isSuccessStatus(response.status))
        return Utils::makeUnexpected(response.outcome());
    QJsonObject record = jsonObjectOf(response.body);
    if (record.isEmpty())
        return Utils::makeUnexpected(std::string("the answer held no dataset record"));
    return record;
}

}    // namespace Ombrelix::Network
