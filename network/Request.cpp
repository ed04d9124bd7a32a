#include "network/Request.h"

#include "network/RequestInternal.h"

#include "network/MultipartBody.h"

#include "files/ExclusiveTemporaryFile.h"
#include "sdk/core/Log.h"
#include "sdk/core/ScopeGuard.h"
#include "sdk/core/String.h"
#include "sdk/net/TransferPolicy.h"
#include "sdk/net/TransferProgress.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <curl/curl.h>

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

namespace Ombrelix::Network {

namespace {

thread_local CURL* t_handle = nullptr;
thread_local bool t_handleInUse = false;

constexpr char const* RedactedText = "<REMOVED_TOKEN>";
/// Bodies from this size on keep curl's "Expect: 100-continue", so that a server can refuse them before they are sent.
constexpr std::size_t ExpectContinueThreshold = 1024 * 1024;
/// A larger announced body is not trusted with memory before it arrives.
constexpr std::uint64_t MaxReservedBody = std::uint64_t(4) << 30;
/// Receive buffer: libcurl's default of 16 KiB costs a callback and a system call per 16 KiB of a large download.
constexpr long ReceiveBufferSize = 512 * 1024;

std::string threadIdText()
{
    std::ostringstream text;
    text << std::this_thread::get_id();
    return text.str();
}

TransferFailure transferFailureOf(CURLcode code)
{
    switch (code)
    {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
            return TransferFailure::Unreachable;
        case CURLE_PEER_FAILED_VERIFICATION:
            return TransferFailure::CertificateNotTrusted;
        case CURLE_ABORTED_BY_CALLBACK:
            return TransferFailure::Cancelled;
        default:
            return TransferFailure::Other;
    }
}

bool ensureCurlGlobalInit()
{
    static bool const ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

char const* methodText(RequestType method)
{
    switch (method)
    {
        case Post: return "POST";
        case Put: return "PUT";
        case Get: return "GET";
        case Delete: return "DELETE";
    }
    return nullptr;
}

char const* contentTypeHeader(ContentType type)
{
    switch (type)
    {
        case Json: return "Content-Type: application/json";
        case FormUrlEncoded: return "Content-Type: application/x-www-form-urlencoded";
        case OctetStream: return "Content-Type: application/octet-stream";
        case MultipartFormData: return "Content-Type: multipart/form-data";
        case NoContentType: break;
    }
    return nullptr;
}

std::string redacted(std::string text, std::vector<std::string> const& secrets)
{
    for (std::string const& secret : secrets)
        for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + std::strlen(RedactedText)))
            text.replace(at, secret.size(), RedactedText);
    return text;
}

std::string textOf(std::vector<std::uint8_t> const& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

std::string textOf(ByteBufferView bytes)
{
    return std::string(reinterpret_cast<char const*>(bytes.data()), bytes.size());
}

/// The body being uploaded; rewinding lets libcurl send it again after a redirect or an authentication round.
struct BodyReader
{
    ByteBufferView bytes;
    std::size_t offset = 0;
};

size_t readBody(char* buffer, size_t size, size_t count, void* data)
{
    auto* reader = static_cast<BodyReader*>(data);
    std::size_t const copied = std::min(reader->bytes.size() - reader->offset, size * count);
    if (copied > 0)
        std::memcpy(buffer, reader->bytes.data() + reader->offset, copied);
    reader->offset += copied;
    return copied;
}

int seekBody(void* data, curl_off_t offset, int origin)
{
    auto* reader = static_cast<BodyReader*>(data);
    if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > reader->bytes.size())
        return CURL_SEEKFUNC_CANTSEEK;
    reader->offset = static_cast<std::size_t>(offset);
    return CURL_SEEKFUNC_OK;
}

void freePart(void* data)
{
    delete static_cast<BodyReader*>(data);
}

/// Where a kept response body goes: memory, or the caller's file for the body of a successful answer. Room in memory
/// for the announced length is made once, so that a large answer is not copied again at every growth of the vector.
/// An answer beyond what its kind may hold is refused as it arrives.
struct BodySink
{
    CURL* handle;
    std::vector<std::uint8_t>* body;
    BodyBudget budget;
    IO::ExclusiveTemporaryFile* file = nullptr;
    bool sized = false;
    bool toFile = false;
    /// Bytes beyond the announced length: seen waiting on the connection, or told by libcurl's trace (which downloads
    /// always have) when they came in one read with the headers.
    bool excess = false;
    /// The connection of a download, which has one of its own.
    curl_socket_t socket = CURL_SOCKET_BAD;
    std::string refusal;
};

/// The body length the server announced, if any.
std::optional<std::uint64_t> announcedLength(CURL* handle)
{
    curl_off_t length = -1;
    if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(length);
}

/// Whether the server has sent bytes beyond the announced body that libcurl will not read: it reads no further than
/// the announced length and drops the rest with the connection. Only plain http can be looked at; below TLS the
/// bytes cannot be told from the closing of the session.
bool bytesBeyondTheBody(BodySink const& sink)
{
    char* scheme = nullptr;
    if (sink.socket == CURL_SOCKET_BAD || curl_easy_getinfo(sink.handle, CURLINFO_SCHEME, &scheme) != CURLE_OK || !scheme
        || !String::iEquals(scheme, "http"))
        return false;
    char next = 0;
    return ::recv(sink.socket, &next, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

/// Opens the connection's socket as libcurl would, and notes it for looking past the body.
curl_socket_t openSocket(void* target, curlsocktype, curl_sockaddr* address)
{
    auto* sink = static_cast<BodySink*>(target);
    sink->socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    return sink->socket;
}

/// Fixes how much the answer may hold from what the server announced, and where it goes; false, with the reason,
/// when the announced length is already too much.
bool sizeSink(BodySink& sink)
{
    sink.sized = true;
    long status = 0;
    curl_easy_getinfo(sink.handle, CURLINFO_RESPONSE_CODE, &status);
    sink.toFile = sink.file && status >= 200 && status <= 299;
    std::optional<std::uint64_t> const length = announcedLength(sink.handle);
    if (!length)
        return true;
    std::uint64_t const announced = *length;
    if (Utils::Expected<void> const fits = sink.budget.announce(announced); !fits)
    {
        sink.refusal = fits.error();
        return false;
    }
    if (!sink.toFile && announced <= MaxReservedBody)
        sink.body->reserve(static_cast<std::size_t>(announced));
    return true;
}

size_t storeChunk(char* data, size_t size, size_t count, void* target)
{
    auto* sink = static_cast<BodySink*>(target);
    std::size_t const bytes = size * count;
    try
    {
        // A short count makes libcurl abort the transfer.
        if (!sink->sized && !sizeSink(*sink))
            return 0;
        if (Utils::Expected<void> const fits = sink->budget.take(bytes); !fits)
        {
            sink->refusal = fits.error();
            return 0;
        }
        if (sink->toFile)
        {
            if (Utils::Expected<void> const written = sink->file->write(data, bytes); !written)
            {
                sink->refusal = "it could not be saved: " + written.error();
                return 0;
            }
        }
        else
        {
            auto const* bytesIn = reinterpret_cast<std::uint8_t const*>(data);
            sink->body->insert(sink->body->end(), bytesIn, bytesIn + bytes);
        }
        if (sink->budget.limit() == BodyLimit::Download && sink->budget.received() == sink->budget.allowed())
            sink->excess = sink->excess || bytesBeyondTheBody(*sink);
    }
    catch (std::exception const&)
    {
        // Out of memory: a short count makes libcurl abort the transfer, which the caller sees as status 500.
        return 0;
    }
    return bytes;
}

/// Why an answer that libcurl took for complete, or that ended early, is not the body the server announced; empty when it is.
std::string incompleteness(BodySink const& sink, CURLcode code)
{
    std::optional<std::uint64_t> const announced = announcedLength(sink.handle);
    if (!announced)
        return {};
    if (code == CURLE_OK && sink.excess && sink.budget.limit() == BodyLimit::Download)
        return fmt::format("the server sent more than the {} it announced", bodyBytesText(*announced));
    if (code == CURLE_PARTIAL_FILE && sink.budget.received() < *announced)
        return fmt::format("the server announced {} but sent only {} before the connection ended", bodyBytesText(*announced),
                           bodyBytesText(sink.budget.received()));
    return {};
}

size_t dropChunk(char*, size_t size, size_t count, void*)
{
    return size * count;
}

int reportProgress(void* data, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t uploadTotal, curl_off_t uploaded)
{
    auto* task = static_cast<Progress::Task*>(data);
    TransferSteps const steps = transferSteps(downloaded + uploaded, downloadTotal + uploadTotal);
    if (steps.total == 0)
        task->setSteps(0, 0);
    else
        task->setSteps(steps.done, steps.total);
    task->update();
    return task->wasCanceled() ? 1 : 0;
}

/// What libcurl's trace of one request reports to.
struct TraceTarget
{
    std::vector<std::string> const* secrets;
    BodySink* sink;
    /// Only a trace asked for is logged; a download is traced for its own sake as well.
    bool logged;
};

int logCurlLine(CURL*, curl_infotype type, char* data, size_t size, void* target)
{
    if ((type != CURLINFO_TEXT && type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT) || size == 0)
        return 0;
    auto const* trace = static_cast<TraceTarget const*>(target);
    std::string line(data, size);
    if (type == CURLINFO_TEXT && line.rfind("Excess found", 0) == 0)
        trace->sink->excess = true;
    if (line.back() == '\n')
        line.pop_back();
    if (trace->logged && Log::isAccepted(Log::Debug, "Request"))
        Log::write(Log::Debug, "Request", redacted(std::move(line), *trace->secrets));
    return 0;
}

/// The texts that no log line of this request may show: the authorisation, its credential part, and the caller's.
std::vector<std::string> secretsOf(std::string const& authorization, std::vector<std::string> const& extra)
{
    std::vector<std::string> secrets;
    auto add = [&secrets](std::string const& text) {
        if (!text.empty() && std::find(secrets.begin(), secrets.end(), text) == secrets.end())
            secrets.push_back(text);
    };
    // Longest first, so that the whole header value is replaced before its parts.
    add(authorization);
    if (std::size_t const blank = authorization.find(' '); blank != std::string::npos)
        add(authorization.substr(blank + 1));
    for (std::string const& secret : extra)
    {
        add(secret);
        add(encoded(secret));
    }
    std::stable_sort(secrets.begin(), secrets.end(), [](std::string const& a, std::string const& b) { return a.size() > b.size(); });
    return secrets;
}

}    // namespace

bool initManager()
{
    if (t_handle)
        return false;
    Log::trace("", "Initializing network manager on thread {}", threadIdText());
    if (ensureCurlGlobalInit())
        t_handle = curl_easy_init();
    return t_handle != nullptr;
}

bool hasManager()
{
    return t_handle != nullptr;
}

void deinitManager()
{
    if (!t_handle)
        return;
    Log::trace("", "De-initializing network manager on thread {}", threadIdText());
    curl_easy_cleanup(t_handle);
    t_handle = nullptr;
}

CURL* threadHandle()
{
    return t_handle;
}

curl_mimepart* addMimeBytes(curl_mime* mime, char const* name, ByteBufferView bytes, char const* type, char const* fileName)
{
    curl_mimepart* part = curl_mime_addpart(mime);
    if (!part)
        return nullptr;
    curl_mime_name(part, name);
    auto* reader = new BodyReader{bytes};
    curl_mime_data_cb(part, static_cast<curl_off_t>(bytes.size()), readBody, seekBody, freePart, reader);
    if (type)
        curl_mime_type(part, type);
    if (fileName)
        curl_mime_filename(part, fileName);
    return part;
}

std::string encoded(std::string_view text)
{
    return Filesystem::Url::percentEncoded(text);
}

namespace {

/// One exchange with the given authorisation header value (none when empty).
Response perform(std::string const& url, Filesystem::Url const& target, std::string const& authorization, RequestType method, ContentType type,
                 ByteBufferView body, MultipartBody const* multipart, bool storeBody, Progress::Task* task, RequestOptions const& options)
{
    Response response;
    std::vector<std::string> const secrets = secretsOf(authorization, options.secrets);
    bool const ownHandle = !t_handleInUse;
    CURL* const handle = ownHandle ? t_handle : curl_easy_init();
    if (!handle)
    {
        Log::error("", "Could not create curl handle");
        response.status = InternalServerError;
        response.failure = TransferFailure::Other;
        return response;
    }
    if (ownHandle)
        t_handleInUse = true;
    // Freed after the handle has let go of it (the guard below runs first).
    MimeBody const mime = multipart ? multipart->build(handle) : nullptr;
    curl_slist* headers = nullptr;
    Utils::ScopeGuard const cleanup([&] {
        curl_slist_free_all(headers);
        if (ownHandle)
        {
            curl_easy_reset(handle);
            t_handleInUse = false;
        }
        else
            curl_easy_cleanup(handle);
    });

    if (multipart && !mime)
    {
        Log::error("", "Could not build the body of a request to {}", redacted(url, secrets));
        response.status = options.noStatusWithoutAnswer ? NoStatus : InternalServerError;
        response.failure = TransferFailure::Other;
        return response;
    }

    BodySink sink{handle, &response.body, BodyBudget(options.bodyLimit, options.maximumBodyBytes), options.bodyFile, false, false, false, CURL_SOCKET_BAD, {}};
    TraceTarget trace{&secrets, &sink, Log::globalLevel() == Log::Trace};
    curl_easy_reset(handle);
    // A download is traced whatever the log level: only the trace tells of bytes beyond the announced length.
    curl_easy_setopt(handle, CURLOPT_VERBOSE, trace.logged || options.bodyLimit == BodyLimit::Download ? 1L : 0L);
    curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, logCurlLine);
    curl_easy_setopt(handle, CURLOPT_DEBUGDATA, &trace);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 20L);
    // A redirect never leaves https once a request started on it.
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, String::iEquals(target.scheme(), "https") ? "https" : "http,https");
    curl_easy_setopt(handle, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 30L);
    if (options.longPoll)
        curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
    else
    {
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(stallTimeout().count()));
    }
    if (std::string const& bundle = certificateBundlePath(); !bundle.empty())
        curl_easy_setopt(handle, CURLOPT_CAINFO, bundle.c_str());
    if (task)
    {
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, task);
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, reportProgress);
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    }

    if (char const* line = contentTypeHeader(type))
        headers = curl_slist_append(headers, line);
    if (!authorization.empty())
        headers = curl_slist_append(headers, ("Authorization: " + authorization).c_str());

    bool const traceJsonBody = type == Json && options.logBodies && Log::isAccepted(Log::Trace, "Request");
    BodyReader reader{body};
    // Bodies go out with a Content-Length, never chunked; so does the empty body of a POST or PUT.
    bool const sendsBytes = !body.isEmpty() || (!mime && (method == Post || method == Put));
    if (sendsBytes)
    {
        curl_easy_setopt(handle, CURLOPT_READFUNCTION, readBody);
        curl_easy_setopt(handle, CURLOPT_READDATA, &reader);
        curl_easy_setopt(handle, CURLOPT_SEEKFUNCTION, seekBody);
        curl_easy_setopt(handle, CURLOPT_SEEKDATA, &reader);
        curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
        if (body.size() < ExpectContinueThreshold)
            headers = curl_slist_append(headers, "Expect:");
        if (method != Post && traceJsonBody)
            Log::trace("Request", "Request Body: {}", redacted(textOf(body), secrets));
    }
    else if (mime)
        curl_easy_setopt(handle, CURLOPT_MIMEPOST, mime.get());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);

    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, ReceiveBufferSize);
    if (options.bodyLimit == BodyLimit::Download)
    {
        // A connection of its own, so that what the server sends beyond the body can be seen on it, and that nothing
        // it sent too much spoils a later request.
        curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, openSocket);
        curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, &sink);
    }
    if (storeBody)
    {
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, storeChunk);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    }
    else
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, dropChunk);

    char const* const methodName = methodText(method);
    if (methodName)
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, methodName);
    // libcurl sends a request again by itself when the kept-open connection it went out on ends without an answer,
    // which a server that made the change and lost its answer cannot tell from a new one: a write goes out on a
    // connection of its own, which libcurl never retries.
    if (method != Get)
        curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());

    if (options.timeout.count() > 0)
        curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(options.timeout.count()));

    CURLcode const code = curl_easy_perform(handle);
    std::string const incomplete = storeBody ? incompleteness(sink, code) : std::string();
    if (code != CURLE_OK || !incomplete.empty())
    {
        response.status = options.noStatusWithoutAnswer ? NoStatus : InternalServerError;
        response.failure = code == CURLE_OK ? TransferFailure::Other : transferFailureOf(code);
        response.timedOut = code == CURLE_OPERATION_TIMEDOUT;
        if (code != CURLE_OK)
            Log::warn("", "No answer to {} {}: {}", methodName ? methodName : "???", redacted(url, secrets), curl_easy_strerror(code));
        response.body = {};
        if (std::string const& reason = sink.refusal.empty() ? incomplete : sink.refusal; !reason.empty())
        {
            response.refusal = "Refused the answer of " + redacted(url, secrets) + ": " + reason;
            Log::error("", "{}", response.refusal);
        }
        return response;
    }

    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<HttpStatus>(status);
    if (Log::isAccepted(Log::Debug, "Request"))
        Log::debug("Request", "{} to {}, response code: {}", methodName ? methodName : "???", redacted(url, secrets), status);
    if (traceJsonBody && !body.isEmpty())
        Log::trace("Request", "{}", redacted(textOf(body), secrets));

    bool jsonResponse = false;
    char* contentType = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK && contentType)
    {
        response.contentType = contentType;
        jsonResponse = String::iEquals(String::trim(response.contentType), "application/json");
        if (jsonResponse && options.logBodies && Log::isAccepted(Log::Trace, "Request"))
            Log::trace("Request", "Response Body: {}", redacted(textOf(response.body), secrets));
    }
    curl_header* disposition = nullptr;
    if (curl_easy_header(handle, "Content-Disposition", 0, CURLH_HEADER, -1, &disposition) == CURLHE_OK && disposition)
        response.contentDisposition = disposition->value;

    if (!isSuccessStatus(response.status))
    {
        std::string failure = jsonResponse ? textOf(response.body) : std::string();
        if (failure.empty())
            failure = messageFromHttpStatus(response.status);
        Log::warn("", "Request failed with HttpCode {}: {}", status, redacted(failure, secrets));
    }
    return response;
}

struct AnswerObservers
{
    std::mutex mutex;
    std::map<int, std::function<void(Filesystem::Url const&, std::chrono::steady_clock::time_point)>> observers;
    int next = 0;
};

AnswerObservers& answerObservers()
{
    static AnswerObservers observers;
    return observers;
}

void noteAnswer(Filesystem::Url const& url, std::chrono::steady_clock::time_point sentAt)
{
    AnswerObservers& all = answerObservers();
    std::lock_guard const lock(all.mutex);
    for (auto const& entry : all.observers)
        entry.second(url, sentAt);
}

}    // namespace

std::shared_ptr<void> observeAnswers(std::function<void(Filesystem::Url const&, std::chrono::steady_clock::time_point)> observer)
{
    AnswerObservers& all = answerObservers();
    std::lock_guard const lock(all.mutex);
    int const id = all.next++;
    all.observers.emplace(id, std::move(observer));
    return std::shared_ptr<void>(nullptr, [id](void*) {
        AnswerObservers& observers = answerObservers();
        std::lock_guard const removing(observers.mutex);
        observers.observers.erase(id);
    });
}

Response blockingRequestInternal(std::string const& url, AuthorizationProvider const* provider, RequestType method, ContentType type,
                                 ByteBufferView body, MultipartBody const* multipart, bool storeBody, Progress::Task* task,
                                 RequestOptions const& options)
{
    char const* const methodName = methodText(method);
    checkRequestThread(fmt::format("{} {}", methodName ? methodName : "???", redacted(url, secretsOf({}, options.secrets))));
    if (!t_handle)
    {
        Log::error("", "Network manager is not initialized on this thread (ID: {})!", threadIdText());
        return {};
    }

    Filesystem::Url const target(url);
    std::string authorization = provider ? provider->authorization(target) : std::string();
    if (!authorization.empty() && !mayCarryCredentials(target))
    {
        Log::error("", "Refusing to send credentials over unencrypted http to {}; use https or allow plain http explicitly", target.host());
        return {};
    }
    auto sentAt = std::chrono::steady_clock::now();
    Response response = perform(url, target, authorization, method, type, body, multipart, storeBody, task, options);
    // A token that ran out while nobody could renew it (a dialog waiting, a sleeping machine) costs one renewal and
    // one repeat, not a failed request.
    if (response.status == Unauthorized && !authorization.empty() && provider->renewRejected(target, authorization, task))
    {
        authorization = provider->authorization(target);
        Log::info("", "Repeating the request with the renewed authorisation");
        sentAt = std::chrono::steady_clock::now();
        response = perform(url, target, authorization, method, type, body, multipart, storeBody, task, options);
    }
    if (response.failure == TransferFailure::None && response.status != NoStatus)
        noteAnswer(target, sentAt);
    return response;
}

Response blockingRequest(Filesystem::Url const& url, AuthorizationProvider const& provider, RequestType method, ContentType type, ByteBufferView body,
                         bool storeBody, Progress::Task* task, BodyLimit limit)
{
    RequestOptions options;
    options.bodyLimit = limit;
    return blockingRequestInternal(url.string(), &provider, method, type, body, nullptr, storeBody, task, options);
}

Response blockingRequest(Filesystem::Url const& url, RequestType method, ContentType type, ByteBufferView body, bool storeBody, Progress::Task* task,
                         BodyLimit limit)
{
    RequestOptions options;
    options.bodyLimit = limit;
    return blockingRequestInternal(url.string(), nullptr, method, type, body, nullptr, storeBody, task, options);
}

Response blockingGetRequest(Filesystem::Url const& url, Progress::Task* task, BodyLimit limit, std::uint64_t maximumBytes)
{
    RequestOptions options;
    options.bodyLimit = limit;
    options.maximumBodyBytes = maximumBytes;
    return blockingRequestInternal(url.string(), nullptr, Get, NoContentType, {}, nullptr, true, task, options);
}

bool isSuccessStatus(HttpStatus status)
{
    return status >= 200 && status <= 299;
}

QJsonObject jsonObjectOf(std::vector<std::uint8_t> const& body)
{
    return QJsonDocument::fromJson(QByteArray(reinterpret_cast<char const*>(body.data()), static_cast<int>(body.size()))).object();
}

std::string Response::outcome() const
{
    if (!refusal.empty())
        return refusal;
    switch (failure)
    {
        case TransferFailure::None:
            return status == NoStatus ? std::string("not sent") : "HttpCode " + messageFromHttpStatus(status);
        case TransferFailure::Unreachable:
            return timedOut ? "time-out: the server did not answer in time" : "no answer: the server could not be reached or the connection broke";
        case TransferFailure::CertificateNotTrusted: return "the server's certificate is not trusted";
        case TransferFailure::Cancelled: return "cancelled";
        case TransferFailure::Other: break;
    }
    return "the transfer failed";
}

QJsonObject Response::json() const
{
    if (contentType != "application/json")
        return {};
    return jsonObjectOf(body);
}

std::optional<HttpError> Response::error() const
{
    if (isSuccessStatus(status))
        return std::nullopt;
    if (!refusal.empty())
        return HttpError(status, refusal, HttpError::TransferRefused);
    // No answer of the server: its status is the stand-in for one, and the body says nothing.
    if (failure != TransferFailure::None)
        return HttpError(status, transferFailureText(failure), HttpError::TransferRefused);
    if (contentType != "application/json")
        return HttpError(status, "");
    std::string const message =
        fmt::format("Could not download image data (HTTP {})\n{}", static_cast<int>(status), String::join(errorDetails(jsonObjectOf(body)), "\n"));
    Log::error("", "{}", message);
    return HttpError(status, message);
}

std::string transferFailureText(TransferFailure failure)
{
    switch (failure)
    {
        case TransferFailure::None: return {};
        case TransferFailure::Unreachable: return "The connection to the server could not be made or broke off before the whole answer arrived";
        case TransferFailure::CertificateNotTrusted: return "The server's certificate is not trusted";
        case TransferFailure::Cancelled: return "The transfer was cancelled";
        default: return "The transfer failed before the whole answer arrived";
    }
}

std::vector<std::string> errorDetails(QJsonObject const& body)
{
    std::vector<std::string> lines;
    QJsonValue const detail = body.value("detail");
    if (detail.isArray() && !detail.toArray().isEmpty())
    {
        for (QJsonValue const entry : detail.toArray())
        {
            QJsonObject const item = entry.toObject();
            std::vector<std::string> location;
            for (QJsonValue const part : item.value("loc").toArray())
                location.push_back(part.toString().toStdString());
            std::string const message = item.value("msg").toString().toStdString();
            if (message.empty())
                continue;
            std::string const joined = String::join(location, "/");
            lines.push_back(joined.empty() ? message : joined + ": " + message);
        }
    }
    else if (std::string const text = detail.toString().toStdString(); !text.empty())
        lines.push_back(text);
    return lines;
}

std::string messageFromHttpStatus(HttpStatus status)
{
    struct Range
    {
        int first;
        std::vector<char const*> phrases;
    };
    static std::array<Range, 7> const ranges{{
        {100, {"Continue", "Switching Protocols", "Processing", "Early Hints"}},
        {200, {"OK", "Created", "Accepted", "Non-Authoritative Information", "No Content", "Reset Content", "Partial Content", "Multi-Status",
               "Already Reported"}},
        {226, {"IM Used"}},
        {300, {"Multiple Choices", "Moved Permanently", "Found", "See Other", "Not Modified", "Use Proxy"}},
        {307, {"Temporary Redirect", "Permanent Redirect"}},
        {400, {"Bad Request", "Unauthorized", "Payment Required", "Forbidden", "Not Found", "Method Not Allowed", "Not Acceptable",
               "Proxy Authentication Required", "Request Timeout", "Conflict", "Gone", "Length Required", "Precondition Failed",
               "Payload Too Large", "URI Too Long", "Unsupported Media Type", "Range Not Satisfiable", "Expectation Failed", "I'm a teapot"}},
        {500, {"Internal Server Error", "Not Implemented", "Bad Gateway", "Service Unavailable", "Gateway Timeout", "HTTP Version Not Supported"}},
    }};
    for (Range const& range : ranges)
        if (status >= range.first && status < range.first + static_cast<int>(range.phrases.size()))
            return range.phrases[static_cast<std::size_t>(status - range.first)];
    return "Unknown Status";
}

}    // namespace Ombrelix::Network
