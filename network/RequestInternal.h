#pragma once

// The request routine behind the public functions of Request.h, for the endpoint functions of this module.

#include "network/Request.h"

#include <chrono>
#include <string>
#include <vector>

struct curl_mime;
struct curl_mimepart;
typedef void CURL;

namespace Ombrelix::IO {
class ExclusiveTemporaryFile;
}

namespace Ombrelix::Network {

class MultipartBody;

/// How one request deviates from the defaults.
struct RequestOptions
{
    /// A long poll may wait as long as the server holds it: no stall time-out (TCP keep-alive instead).
    bool longPoll = false;
    /// Trace lines with request and response bodies; off for requests that carry secrets.
    bool logBodies = true;
    /// Texts (lock tokens in URLs, ...) replaced by "<REMOVED_TOKEN>" in every log line of the request, besides
    /// the authorisation, which is always replaced.
    std::vector<std::string> secrets;
    /// The whole transfer is aborted after this long; 0: no limit beyond the stall time-out.
    std::chrono::seconds timeout{0};
    /// A transfer that failed (no server, time-out, cancelled) gives status 0 instead of 500, so that a server's own
    /// 500 can be told apart.
    bool noStatusWithoutAnswer = false;
    /// How large an answer is kept.
    BodyLimit bodyLimit = BodyLimit::Record;
    /// Lowers what `bodyLimit` allows to this many bytes, announced or not; 0: what the kind allows.
    std::uint64_t maximumBodyBytes = 0;
    /// Where the body of a successful answer is written as it arrives, instead of being kept in memory; the body of a
    /// failed status stays in memory.
    IO::ExclusiveTemporaryFile* bodyFile = nullptr;
};

/// The one request routine. `multipart` is sent when `body` is empty, built anew for each attempt. Without a handle on this thread nothing is sent (status 0); a request started from within a
/// running request of the same thread gets a temporary handle. Authorisation is only sent where
/// mayCarryCredentials allows it; elsewhere the request is refused with status 0.
Response blockingRequestInternal(std::string const& url, AuthorizationProvider const* provider, RequestType method, ContentType type,
                                 ByteBufferView body, MultipartBody const* multipart, bool storeBody, Progress::Task* task,
                                 RequestOptions const& options = {});

/// The calling thread's handle (null before initManager), for building multipart bodies with curl_mime_init.
CURL* threadHandle();

/// Adds a part to a multipart body whose content is read from `bytes` while the request runs, without a copy: the
/// bytes must stay alive and unchanged until the request has ended. `type` and `fileName` are left out when null.
curl_mimepart* addMimeBytes(curl_mime* mime, char const* name, ByteBufferView bytes, char const* type, char const* fileName);

/// Percent-encodes one path segment or query value (everything but A-Z a-z 0-9 - . _ ~).
std::string encoded(std::string_view text);

}    // namespace Ombrelix::Network
