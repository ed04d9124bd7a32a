#pragma once

#include "sdk/core/ByteBuffer.h"
#include "sdk/core/Filesystem.h"
#include "sdk/core/Progress.h"
#include "sdk/net/AuthorizationProvider.h"
#include "sdk/net/BodyLimit.h"
#include "sdk/net/HttpError.h"
#include "sdk/net/HttpStatus.h"

#include <QJsonObject>

#include <cstdint>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

/// The blocking HTTP layer over libcurl. Each thread that sends requests owns one curl handle between initManager
/// and deinitManager. A request that carried authorisation and got 401 asks the provider to renew the rejected
/// authorisation once and, when it did, is sent once more with the new one; any other failure, a second 401 and a 403
/// go back to the caller.
namespace Ombrelix::Network {

/// The HTTP method.
enum RequestType : int
{
    Post = 0,
    Put = 1,
    Get = 2,
    Delete = 3,
};

/// The body type, which selects the Content-Type header; NoContentType sends none.
enum ContentType : int
{
    Json = 0,
    FormUrlEncoded = 1,
    OctetStream = 2,
    MultipartFormData = 3,
    NoContentType = 4,
};

/// Why a transfer got no answer from the server.
enum class TransferFailure
{
    None,
    /// No connection, or the server stopped answering (refused, unknown host, time-out, connection dropped).
    Unreachable,
    /// The TLS handshake failed because the server's certificate is not signed by a trusted authority.
    CertificateNotTrusted,
    /// The caller's progress task cancelled it.
    Cancelled,
    /// Any other failure of the transfer.
    Other,
};

/// The outcome of one request. Status 0: no request was sent (thread without handle, or credentials refused for an
/// insecure URL). Status 500 also stands for a transfer that failed or was cancelled (the body is then empty);
/// `failure` then says why.
struct Response
{
    HttpStatus status = NoStatus;
    TransferFailure failure = TransferFailure::None;
    std::vector<std::uint8_t> body;
    /// As the server sent it, not trimmed; empty when there is none.
    std::string contentType;
    /// The first Content-Disposition header of the final response.
    std::string contentDisposition;
    /// Why the answer was refused (it was larger than its kind allows, longer or shorter than the server announced, or
    /// could not be saved), also logged; empty otherwise. The request then counts as a failed transfer.
    std::string refusal;
    /// The transfer was aborted because the server did not answer in time (failure Unreachable).
    bool timedOut = false;

    /// What came of the request, for a log line: "HttpCode <reason phrase>" for an answer, else why none came
    /// ("time-out: the server did not answer in time", ...).
    std::string outcome() const;
    /// The body as a JSON object when the content type is exactly "application/json"; otherwise an empty object.
    QJsonObject json() const;
    /// Empty for 200..299. A refused answer gives its refusal, a failed transfer what failed (`transferFailureText`),
    /// both as a transfer refused. A JSON error body gives the message "Could not download image data (HTTP {})\n{}" with the
    /// server's error lines (also logged as an error); any other body gives an empty message.
    std::optional<HttpError> error() const;
};

/// What a failed transfer means for the user (no answer, or only part of one); empty for `None`.
std::string transferFailureText(TransferFailure failure);

/// Creates the calling thread's handle unless it has one; true when it created it (and the caller then owns it).
bool initManager();
/// Releases the calling thread's handle if it has one.
void deinitManager();
/// Whether the calling thread has its handle.
bool hasManager();

/// The calling thread's handle for the length of a scope: made when the thread has none and then released at the
/// end; a handle the thread had before is left alone.
class ThreadManagerScope
{
public:
    ThreadManagerScope() : m_owned(initManager()) {}
    ~ThreadManagerScope()
    {
        if (m_owned)
            deinitManager();
    }
    ThreadManagerScope(ThreadManagerScope const&) = delete;
    ThreadManagerScope& operator=(ThreadManagerScope const&) = delete;

private:
    bool m_owned;
};

/// Sends with the provider's authorisation for the URL (renewed and repeated once on 401, see above).
Response blockingRequest(Filesystem::Url const& url, AuthorizationProvider const& provider, RequestType method, ContentType type, ByteBufferView body,
                         bool storeBody, Progress::Task* task, BodyLimit limit = BodyLimit::Record);
/// The same without authorisation.
Response blockingRequest(Filesystem::Url const& url, RequestType method, ContentType type, ByteBufferView body, bool storeBody, Progress::Task* task,
                         BodyLimit limit = BodyLimit::Record);
/// GET without body type, body or authorisation, keeping the answer; `maximumBytes` other than 0 lowers what `limit`
/// allows to that many bytes.
Response blockingGetRequest(Filesystem::Url const& url, Progress::Task* task, BodyLimit limit = BodyLimit::Record, std::uint64_t maximumBytes = 0);

/// Calls `observer(url, sentAt)`, on the requesting thread, after every answer a server gives to a request of this
/// layer (whatever its status) for as long as the returned handle lives: any answer says the server could be reached
/// after `sentAt`, when the request went out. The observer must be quick and must not send requests.
[[nodiscard]] std::shared_ptr<void> observeAnswers(std::function<void(Filesystem::Url const&, std::chrono::steady_clock::time_point)> observer);

/// True for 200 to 299.
bool isSuccessStatus(HttpStatus status);

/// The readable lines of a server error body: "detail" as a text, or as an array of {"loc": [...], "msg": "..."}
/// giving "loc/parts: msg" (or the msg alone when loc is empty); entries without msg give no line.
std::vector<std::string> errorDetails(QJsonObject const& body);

/// The reason phrase of a status ("Not Found"), "Unknown Status" for codes without one.
std::string messageFromHttpStatus(HttpStatus status);

/// The parse used for server answers whatever their content type: the body as a JSON object, or an empty object.
QJsonObject jsonObjectOf(std::vector<std::uint8_t> const& body);

}    // namespace Ombrelix::Network
