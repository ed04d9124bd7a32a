#include "sdk/dicom/RemoteSources.h"

#include "sdk/core/Log.h"
#include "sdk/core/Progress.h"
#include "sdk/core/ScopeGuard.h"
#include "sdk/core/String.h"
#include "sdk/dicom/DatasetCache.h"
#include "sdk/dicom/DefaultAuthorization.h"
#include "sdk/dicom/DicomJsonListing.h"
#include "sdk/dicom/DicomReader.h"
#include "sdk/dicom/ListingBudget.h"
#include "sdk/dicom/ParallelWork.h"
#include "sdk/dicom/RetrievedSeries.h"
#include "sdk/net/AuthorizationProvider.h"
#include "sdk/net/CurlAnswer.h"
#include "sdk/net/TransferPolicy.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <curl/curl.h>

#include <fmt/core.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>

namespace Ombrelix::Dicom {

namespace {

constexpr char webCategory[] = "Dicom";

struct HttpReply
{
    long status = 0;
    std::string body;
    std::string contentType;
};

std::size_t readHeader(char* data, std::size_t size, std::size_t count, void* target)
{
    std::string const line(data, size * count);
    auto const colon = line.find(':');
    if (colon != std::string::npos && String::iEquals(line.substr(0, colon), "content-type"))
        *static_cast<std::string*>(target) = String::trim(line.substr(colon + 1));
    return size * count;
}

/// Asks the user to log in to the server of `url` through the provider. Login dialogs belong to the GUI thread: a
/// request of another thread waits for the GUI thread to ask (which must keep handling events meanwhile, as
/// runInBackground does). Without an application nobody can be asked.
bool loginOnGuiThread(Network::AuthorizationProvider& provider, Filesystem::Url const& url, std::string const& refused)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        return false;
    bool authorised = false;
    auto login = [&] {
        // Another request may have logged in to this server while this one waited for its turn.
        if (provider.authorization(url) != refused)
            authorised = true;
        else
            authorised = provider.acquireAuthorization(
                url, fmt::format("The DICOMweb server {} asks for a login.", Network::AuthorizationProvider::extractServerUrl(url).string()));
    };
    if (QThread::currentThread() == application->thread())
        login();
    else
        QMetaObject::invokeMethod(application, login, Qt::BlockingQueuedConnection);
    return authorised;
}

/// After the server refused `refused`: a renewed token, or else a login. False leaves the refusal standing.
bool renewAuthorization(Network::AuthorizationProvider& provider, Filesystem::Url const& url, std::string const& refused)
{
    if (provider.refreshAuthorization(url, 1))
        return true;
    // Credentials that would not be sent are not asked for.
    return Network::mayCarryCredentials(url) && loginOnGuiThread(provider, url, refused);
}

/// What a transfer reports to and is ended by: the budget of its listing or retrieval (its Cancel, time limit or
/// refusal) and a task that shows the bytes received (and ends it with its Cancel); either may be null.
struct TransferWatch
{
    ListingBudget* budget;
    Progress::Task* task;
};

/// Asked by libcurl at least once a second, also while nothing arrives.
int watchTransfer(void* watch, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t uploadTotal, curl_off_t uploaded)
{
    auto const& [budget, task] = *static_cast<TransferWatch*>(watch);
    if (budget && !budget->stopReason().empty())
        return 1;
    return Network::reportTransferToTask(task, downloadTotal, downloaded, uploadTotal, uploaded);
}

/// One GET on a handle of its own, with the authorisation of the provider (renewed, or else asked of the user, once
/// when the server refuses it), the process's CA bundle and stall limit. An answer larger than its kind may hold is
/// refused as it arrives. A download shows its bytes on `task` and ends with its Cancel. With a `budget` (a listing's or
/// a retrieval's), the request ends with its Cancel, time limit or refusal, and the answer is charged to it and held
/// to what it has left.
Ombrelix::Utils::Expected<HttpReply> httpGet(Filesystem::Url const& url, std::string const& accept, Network::BodyLimit limit,
                                            Network::AuthorizationProvider* provider, Progress::Task* task, ListingBudget* budget = nullptr)
{
    Network::checkRequestThread("GET " + url.string());
    static bool const curlReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    for (int attempt = 0;; ++attempt)
    {
        if (budget)
            if (std::string const stop = budget->stopReason(); !stop.empty())
                return Ombrelix::Utils::makeUnexpected(stop);
        std::string const authorization = provider ? provider->authorization(url) : std::string();
        if (!authorization.empty() && !Network::mayCarryCredentials(url))
            return Ombrelix::Utils::makeUnexpected(fmt::format("Refusing to send credentials over unencrypted http to {}", url.host()));
        CURL* handle = curlReady ? curl_easy_init() : nullptr;
        if (!handle)
            return Ombrelix::Utils::makeUnexpected(std::string("Could not create curl handle"));
        curl_slist* headers = curl_slist_append(nullptr, ("Accept: " + accept).c_str());
        if (!authorization.empty())
            headers = curl_slist_append(headers, ("Authorization: " + authorization).c_str());
        Ombrelix::Utils::ScopeGuard const cleanup([&] {
            curl_slist_free_all(headers);
            curl_easy_cleanup(handle);
        });

        HttpReply reply;
        // What the budget has left lowers what the answer may hold; a refusal then names the budget's limit.
        bool const lowered = budget && budget->bytesLeft() < Network::maximumBodyBytes(limit);
        Network::TextAnswer sink{handle, &reply.body, Network::BodyBudget(limit, lowered ? std::max<std::uint64_t>(budget->bytesLeft(), 1) : 0), false, {}};
        TransferWatch watch{budget, task};
        std::string const text = url.string();
        curl_easy_setopt(handle, CURLOPT_URL, text.c_str());
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 30L);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(Network::stallTimeout().count()));
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        if (std::string const& bundle = Network::certificateBundlePath(); !bundle.empty())
            curl_easy_setopt(handle, CURLOPT_CAINFO, bundle.c_str());
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, Network::appendToTextAnswer);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, readHeader);
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, &reply.contentType);
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, watchTransfer);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &watch);
        // A little past the budget's end, so that a transfer ended by time finds the time up.
        if (budget)
            curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(budget->timeLeft().count()) + 100L);
        CURLcode const result = curl_easy_perform(handle);
        if (budget && (result == CURLE_ABORTED_BY_CALLBACK || result == CURLE_OPERATION_TIMEDOUT))
            if (std::string const stop = budget->stopReason(); !stop.empty())
            {
                Log::warn(webCategory, "The DICOMweb request to {} was ended: {}", text, stop);
                return Ombrelix::Utils::makeUnexpected(stop);
            }
        if (result == CURLE_ABORTED_BY_CALLBACK)
            return Ombrelix::Utils::makeUnexpected(std::string("Loading DICOM data was canceled"));
        if (!sink.refusal.empty())
        {
            std::string const refused = fmt::format("Refused the answer of the DICOMweb server to {}: {}", text, lowered ? budget->tooManyBytes() : sink.refusal);
            Log::error(webCategory, "{}", refused);
            return Ombrelix::Utils::makeUnexpected(refused);
        }
        if (result != CURLE_OK)
            return Ombrelix::Utils::makeUnexpected(fmt::format("The DICOMweb request to {} failed: {}", text, curl_easy_strerror(result)));
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply.status);
        if (reply.status == 401 && provider && attempt == 0 && renewAuthorization(*provider, url, authorization))
            continue;
        if (reply.status < 200 || reply.status >= 300)
            return Ombrelix::Utils::makeUnexpected(fmt::format("The DICOMweb server answered {} to {}", reply.status, text));
        if (budget)
            if (auto const fits = budget->takeBytes(reply.body.size()); !fits)
                return Ombrelix::Utils::makeUnexpected(fmt::format("Refused the answer of the DICOMweb server to {}: {}", text, fits.error()));
        return reply;
    }
}

/// A DICOMweb address split into its service root and the study and series it names.
struct WebAddress
{
    Filesystem::Url root;
    std::string study;
    std::string series;

    Filesystem::Url resource(std::string const& path, std::string const& query = {}) const
    {
        Filesystem::Url url(root.scheme(), root.authority(), root.path() + path, query, {});
        return url;
    }
    Filesystem::Url seriesUrl(std::string const& studyUid, std::string const& seriesUid) const
    {
        return resource("/studies/" + studyUid + "/series/" + seriesUid);
    }
};

WebAddress webAddressOf(Filesystem::Url const& url)
{
    std::vector<std::string> segments = String::split(url.path(), "/");
    segments.erase(std::remove(segments.begin(), segments.end(), std::string()), segments.end());
    WebAddress address;
    auto const studies = std::find(segments.begin(), segments.end(), "studies");
    std::size_t const rootLength = std::size_t(studies - segments.begin());
    if (studies != segments.end() && rootLength + 1 < segments.size())
        address.study = Filesystem::Url::percentDecoded(segments[rootLength + 1]);
    if (rootLength + 3 < segments.size() && segments[rootLength + 2] == "series")
        address.series = Filesystem::Url::percentDecoded(segments[rootLength + 3]);
    std::string rootPath;
    for (std::size_t index = 0; index < rootLength; ++index)
        rootPath += "/" + segments[index];
    address.root = Filesystem::Url(url.scheme(), url.authority(), rootPath, {}, {});
    return address;
}

/// The entries of a QIDO-RS listing, each with the first values of `tags`, within what the listing's budget allows.
Ombrelix::Utils::Expected<std::vector<JsonEntry>> queryJson(Filesystem::Url const& url, std::vector<std::string> const& tags,
                                                           Network::AuthorizationProvider* provider, ListingBudget& budget)
{
    auto reply = httpGet(url, "application/dicom+json", Network::BodyLimit::Listing, provider, nullptr, &budget);
    if (!reply)
        return Ombrelix::Utils::makeUnexpected(reply.error());
    auto const refused = [&](std::string const& reason) {
        std::string const message = fmt::format("Refused the answer of the DICOMweb server to {}: {}", url.string(), reason);
        Log::error(webCategory, "{}", message);
        return Ombrelix::Utils::makeUnexpected(message);
    };
    if (reply->body.empty())
        return std::vector<JsonEntry>();
    auto entries = parseJsonListing(reply->body, tags, budget);
    if (!entries)
        return refused(entries.error());
    return entries;
}

/// The value of `tag` in an entry ("" when absent).
std::string valueOf(JsonEntry const& entry, std::string const& tag)
{
    auto const found = entry.find(tag);
    return found == entry.end() ? std::string() : found->second;
}

namespace Tag {
constexpr char studyUid[] = "0020000D";
constexpr char seriesUid[] = "0020000E";
constexpr char sopInstanceUid[] = "00080018";
constexpr char patientId[] = "00100020";
constexpr char patientName[] = "00100010";
constexpr char studyDescription[] = "00081030";
constexpr char studyDate[] = "00080020";
constexpr char seriesDescription[] = "0008103E";
constexpr char modality[] = "00080060";
constexpr char seriesNumber[] = "00200011";
constexpr char instanceCount[] = "00201209";
}    // namespace Tag

/// The first line of an answer, at most 60 characters, with what is not printable as '?'.
std::string firstLine(std::string const& body)
{
    std::string line = body.substr(0, std::min(body.find_first_of("\r\n"), std::size_t(60)));
    for (char& character : line)
        if (static_cast<unsigned char>(character) < 0x20 || static_cast<unsigned char>(character) > 0x7e)
            character = '?';
    return line;
}

/// The parameters of a media type ("multipart/related; type=\"application/dicom\"; boundary=b") by their names in lower
/// case, the first of a name counting, as HTTP gives them: a value is a token or a quoted string, within which a
/// backslash takes the character after it as it is and ";" is part of the value.
std::map<std::string, std::string> mediaTypeParameters(std::string const& mediaType)
{
    std::map<std::string, std::string> parameters;
    std::size_t position = mediaType.find(';');
    while (position < mediaType.size())
    {
        std::size_t const equals = mediaType.find_first_of("=;", position + 1);
        if (equals == std::string::npos)
            break;
        if (mediaType[equals] == ';')
        {
            position = equals;
            continue;
        }
        std::string const name = String::toLowerCopy(String::trim(mediaType.substr(position + 1, equals - position - 1)));
        std::string value;
        position = equals + 1;
        if (position < mediaType.size() && mediaType[position] == '"')
        {
            for (++position; position < mediaType.size() && mediaType[position] != '"'; ++position)
            {
                if (mediaType[position] == '\\' && position + 1 < mediaType.size())
                    ++position;
                value += mediaType[position];
            }
            position = mediaType.find(';', position);
        }
        else
        {
            std::size_t const end = std::min(mediaType.find(';', position), mediaType.size());
            value = String::trim(mediaType.substr(position, end - position));
            position = end;
        }
        parameters.emplace(name, std::move(value));
    }
    return parameters;
}

/// The parts of a multipart/related body.
Ombrelix::Utils::Expected<std::vector<std::vector<char>>> multipartParts(std::string const& body, std::string const& contentType)
{
    std::map<std::string, std::string> const parameters = mediaTypeParameters(contentType);
    auto const named = parameters.find("boundary");
    std::string const boundary = named == parameters.end() ? std::string() : named->second;
    if (boundary.empty())
        return Ombrelix::Utils::makeUnexpected(std::string("it is no multipart answer"));

    std::string const delimiter = "--" + boundary;
    std::vector<std::vector<char>> parts;
    std::size_t position = body.find(delimiter);
    if (position == std::string::npos && !String::trim(body).empty())
        return Ombrelix::Utils::makeUnexpected(fmt::format("no part lies under the boundary '{}' its Content-Type names; the answer begins with '{}'",
                                                           boundary, firstLine(body)));
    while (position != std::string::npos)
    {
        position += delimiter.size();
        if (body.compare(position, 2, "--") == 0)
            break;
        std::size_t const headersEnd = body.find("\r\n\r\n", position);
        std::size_t const next = body.find("\r\n" + delimiter, position);
        if (headersEnd == std::string::npos || next == std::string::npos || headersEnd + 4 > next)
            return Ombrelix::Utils::makeUnexpected(std::string("the multipart answer is damaged"));
        parts.emplace_back(body.begin() + std::ptrdiff_t(headersEnd + 4), body.begin() + std::ptrdiff_t(next));
        position = next + 2;
    }
    return parts;
}

/// The series of `study` with the numbers of their objects, as the server lists them at `url` (within the study or
/// at the root), those `accepts` takes.
Ombrelix::Utils::Expected<std::vector<SeriesRequest>> listedSeries(Filesystem::Url const& url, std::string const& study,
                                                                  std::function<bool(std::string const&)> const& accepts,
                                                                  Network::AuthorizationProvider* provider, ListingBudget& budget)
{
    auto series = queryJson(url, {Tag::studyUid, Tag::seriesUid, Tag::instanceCount}, provider, budget);
    if (!series)
        return Ombrelix::Utils::makeUnexpected(series.error());
    std::vector<SeriesRequest> requests;
    for (auto const& item : *series)
        if (std::string const uid = valueOf(item, Tag::seriesUid); accepts(uid))
        {
            auto request = withListedCount({"The DICOMweb server", study.empty() ? valueOf(item, Tag::studyUid) : study, uid, {}, {}},
                                           valueOf(item, Tag::instanceCount));
            if (!request)
                return Ombrelix::Utils::makeUnexpected(request.error());
            requests.push_back(std::move(*request));
        }
    return requests;
}

/// The series the address names (itself, a whole study, or the "series" items of its query), each as the server lists
/// it: its study, the study's patient and the number of its objects, where the server says them.
Ombrelix::Utils::Expected<std::vector<SeriesRequest>> targetSeries(WebAddress const& address, Location const& location,
                                                                  Network::AuthorizationProvider* provider, ListingBudget& budget)
{
    std::vector<SeriesRequest> targets;
    auto const add = [&](Ombrelix::Utils::Expected<std::vector<SeriesRequest>> listed, std::string const& series) -> Ombrelix::Utils::Expected<void> {
        if (!listed)
            return Ombrelix::Utils::makeUnexpected(listed.error());
        if (listed->empty() && !series.empty())
            return Ombrelix::Utils::makeUnexpected(fmt::format("The DICOMweb server knows no series {}", series));
        targets.insert(targets.end(), listed->begin(), listed->end());
        return {};
    };
    Ombrelix::Utils::Expected<void> added;
    if (!address.series.empty())
        added = add(listedSeries(address.resource("/studies/" + address.study + "/series",
                                                  "SeriesInstanceUID=" + Filesystem::Url::percentEncoded(address.series)),
                                 address.study, [&](std::string const& uid) { return uid == address.series; }, provider, budget),
                    address.series);
    else if (!address.study.empty())
        added = add(listedSeries(address.resource("/studies/" + address.study + "/series"), address.study,
                                 [&](std::string const& uid) { return location.accepts(uid); }, provider, budget),
                    {});
    else
        for (std::string const& uid : location.series)
            if (added)
                added = add(listedSeries(address.resource("/series", "SeriesInstanceUID=" + Filesystem::Url::percentEncoded(uid)), {},
                                         [&](std::string const& listed) { return listed == uid; }, provider, budget),
                            uid);
    if (!added)
        return Ombrelix::Utils::makeUnexpected(added.error());
    if (targets.empty() && address.study.empty())
        return Ombrelix::Utils::makeUnexpected(fmt::format("The DICOMweb address '{}' names no study or series", location.url.string()));
    // The patient of each study, against which its objects are checked.
    std::map<std::string, std::string> patients;
    for (SeriesRequest& target : targets)
    {
        if (!patients.count(target.studyInstanceUid))
        {
            auto study = queryJson(address.resource("/studies", "StudyInstanceUID=" + Filesystem::Url::percentEncoded(target.studyInstanceUid)),
                                   {Tag::studyUid, Tag::patientId}, provider, budget);
            if (!study)
                return Ombrelix::Utils::makeUnexpected(study.error());
            auto const listed = std::find_if(study->begin(), study->end(),
                                             [&](JsonEntry const& entry) { return valueOf(entry, Tag::studyUid) == target.studyInstanceUid; });
            patients[target.studyInstanceUid] = listed == study->end() ? std::string() : valueOf(*listed, Tag::patientId);
        }
        target.patientId = patients[target.studyInstanceUid];
    }
    return targets;
}

/// The objects of one series: from the cache when it holds the whole series (asked within a listing's limits of its
/// own, cancelled with `asking`), else fetched in one WADO-RS request within what the `retrieval` has left. What does not
/// match the request (another series, study or patient, fewer objects than listed, objects that cannot be read) is
/// named, never taken as the series.
Ombrelix::Utils::Expected<std::vector<InstancePtr>> retrieveSeries(WebAddress const& address, SeriesRequest const& request, DatasetCache* cache,
                                                                  Network::AuthorizationProvider* provider, Progress* progress, Progress::Task& asking,
                                                                  ListingBudget& retrieval, RetrievalNotes& notes)
{
    std::string const& study = request.studyInstanceUid;
    std::string const& series = request.seriesInstanceUid;
    Filesystem::Url const seriesUrl = address.seriesUrl(study, series);
    if (cache)
    {
        ListingBudget budget(&asking);
        auto instances = queryJson(address.resource("/studies/" + study + "/series/" + series + "/instances"), {Tag::sopInstanceUid}, provider, budget);
        if (!instances)
            return Ombrelix::Utils::makeUnexpected(instances.error());
        std::vector<std::string> listed;
        for (auto const& item : *instances)
            listed.push_back(valueOf(item, Tag::sopInstanceUid));
        if (auto cached = cachedObjects(request, listed, *cache, notes))
            return std::move(*cached);
    }

    HttpReply reply;
    {
        Progress::Task download(progress, 0, "Downloading DICOM series...");
        auto fetched = httpGet(seriesUrl, "multipart/related; type=\"application/dicom\"", Network::BodyLimit::Download, provider, &download, &retrieval);
        if (!fetched)
            return Ombrelix::Utils::makeUnexpected(fetched.error());
        reply = std::move(*fetched);
    }
    auto parts = multipartParts(reply.body, reply.contentType);
    if (!parts)
        return Ombrelix::Utils::makeUnexpected(fmt::format("Refused the answer of the DICOMweb server to {}: {}", seriesUrl.string(), parts.error()));
    reply.body.clear();
    if (auto const fits = retrieval.takeEntries(parts->size()); !fits)
        return Ombrelix::Utils::makeUnexpected(fmt::format("Refused the objects the DICOMweb server sent for {}: {}", seriesUrl.string(), fits.error()));

    std::vector<Ombrelix::Utils::Expected<std::shared_ptr<Instance>>> parsed(parts->size(), Ombrelix::Utils::makeUnexpected(std::string()));
    Progress::Task task(progress, int(parts->size()), "Reading DICOM objects...");
    ReaderPool readers(ReaderPool::sizeFor(parts->size()));
    auto const read = [&](std::size_t index) { parsed[index] = readObject(std::move((*parts)[index]), seriesUrl.string(), ParseMode::Full, readers.next()); };
    if (!runInParallel(parts->size(), read, task))
        return Ombrelix::Utils::makeUnexpected(std::string("Loading DICOM data was canceled"));
    std::vector<InstancePtr> arrived;
    std::vector<std::string> unreadable;
    for (auto& instance : parsed)
    {
        if (instance)
            arrived.push_back(std::move(*instance));
        else
        {
            Log::warn(webCategory, "Refused an object of {}: {}", seriesUrl.string(), instance.error());
            unreadable.push_back(instance.error());
        }
    }
    auto result = requestedObjects(request, std::move(arrived), unreadable, notes);
    if (result && cache)
        for (InstancePtr const& instance : *result)
            cache->insert(remoteKey(instance->sopInstanceUid), instance);
    return result;
}

/// The cache's own provider, or else the process's default.
std::shared_ptr<Network::AuthorizationProvider> providerFor(DatasetCache const* cache)
{
    if (auto own = cache ? cache->authorizationProvider() : nullptr)
        return own;
    return defaultAuthorizationProvider();
}

}    // namespace

Ombrelix::Utils::Expected<std::vector<InstancePtr>> retrieveFromDicomWeb(Location const& location, DatasetCache* cache, Progress* progress,
                                                                        RetrievalNotes& notes)
{
    auto const provider = providerFor(cache);
    WebAddress const address = webAddressOf(location.url);
    Progress::Task asking(progress, 0, "Listing DICOMweb series...");
    ListingBudget budget(&asking);
    auto targets = targetSeries(address, location, provider.get(), budget);
    if (!targets)
        return Ombrelix::Utils::makeUnexpected(targets.error());
    // All series together are one retrieval, with one time limit and one count of what arrives.
    Progress::Task retrieving(progress, 0, "Retrieving DICOM series...");
    ListingBudget retrieval(&retrieving, ListingBudget::Kind::Retrieval);
    std::vector<InstancePtr> instances;
    for (SeriesRequest const& request : *targets)
    {
        auto retrieved = retrieveSeries(address, request, cache, provider.get(), progress, asking, retrieval, notes);
        if (!retrieved)
            return retrieved;
        instances.insert(instances.end(), retrieved->begin(), retrieved->end());
    }
    return instances;
}

Ombrelix::Utils::Expected<std::vector<Series>> listDicomWebSeries(Location const& location, DatasetCache* cache, Progress* progress)
{
    auto const provider = providerFor(cache);
    WebAddress const address = webAddressOf(location.url);
    Progress::Task task(progress, 0, "Listing DICOMweb series...");
    ListingBudget budget(&task);
    std::vector<std::string> const studyTags{Tag::studyUid, Tag::patientId, Tag::patientName, Tag::studyDescription, Tag::studyDate};
    auto studies = queryJson(address.study.empty() ? address.resource("/studies")
                                                   : address.resource("/studies", "StudyInstanceUID=" + Filesystem::Url::percentEncoded(address.study)),
                             studyTags, provider.get(), budget);
    if (!studies)
        return Ombrelix::Utils::makeUnexpected(studies.error());

    std::vector<std::string> const seriesTags{Tag::seriesUid, Tag::seriesDescription, Tag::modality, Tag::seriesNumber, Tag::instanceCount};
    std::vector<Series> result;
    task.setSteps(0, int(studies->size()));
    for (JsonEntry const& study : *studies)
    {
        std::string const studyUid = valueOf(study, Tag::studyUid);
        auto seriesList = queryJson(address.resource("/studies/" + studyUid + "/series"), seriesTags, provider.get(), budget);
        if (!seriesList)
            return Ombrelix::Utils::makeUnexpected(seriesList.error());
        for (JsonEntry const& item : *seriesList)
        {
            Series series;
            series.patientId = valueOf(study, Tag::patientId);
            series.patientName = valueOf(study, Tag::patientName);
            series.studyInstanceUid = studyUid;
            series.studyDescription = valueOf(study, Tag::studyDescription);
            series.studyDate = valueOf(study, Tag::studyDate);
            series.seriesInstanceUid = valueOf(item, Tag::seriesUid);
            series.seriesDescription = valueOf(item, Tag::seriesDescription);
            series.modality = valueOf(item, Tag::modality);
            series.seriesNumber = std::atoi(valueOf(item, Tag::seriesNumber).c_str());
            series.instanceCount = std::atoi(valueOf(item, Tag::instanceCount).c_str());
            series.files.push_back({address.seriesUrl(studyUid, series.seriesInstanceUid)});
            if (location.accepts(series.seriesInstanceUid) && (address.series.empty() || address.series == series.seriesInstanceUid))
                result.push_back(std::move(series));
        }
        task.incrementStep();
    }
    return result;
}

}    // namespace Ombrelix::Dicom
