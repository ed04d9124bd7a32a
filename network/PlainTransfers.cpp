/*
 * Sends single requests without an authorisation provider to web addresses and turns down every
 * other scheme before anything is sent. The download carries a time limit and a body limit, while
 * the form upload leaves the time limit at its default. Both pass the caller's task on to the
 * shared blocking request.
 */
#include "network/PlainTransfers.h"

#include "network/MultipartBody.h"
#include "network/RequestInternal.h"
#include "sdk/core/Log.h"
#include "sdk/core/String.h"

namespace Ombrelix::Network {

namespace {

/// Only the web's own schemes: a URL naming another one (file, ftp, ...) is not sent anywhere.
bool isWebUrl(Filesystem::Url const& url)
{
    // The comparison ignores case, so "HTTPS" passes as well as "https".
    return String::iEquals(url.scheme(), "http") || String::iEquals(url.scheme(), "https");
}

RequestOptions limitedTo(std::chrono::seconds timeout)
{
    RequestOptions options;
    options.timeout = timeout;
    options.noStatusWithoutAnswer = true;
    return options;
}

}    // namespace

Response getWithTimeout(Filesystem::Url const& url, std::chrono::seconds timeout, Progress::Task* task)
{
    if (!isWebUrl(url))
    {
        Log::error("", "Not fetching {}: only http and https addresses are fetched", url.string());
        return {};
    }
    RequestOptions options = limitedTo(timeout);
    options.bodyLimit = BodyLimit::Download;
    return blockingRequestInternal(url.string(), nullptr, Get, NoContentType, {}, nullptr, true, task, options);
}

HttpStatus postFormFile(Filesystem::Url const& url, char const* partName, char const* fileName, ByteBufferView bytes, Progress::Task* task)
{
    if (!isWebUrl(url))
    {
        Log::error("", "Not uploading to {}: only http and https addresses are accepted", url.string());
        return NoStatus;
    }
    // The body only views `bytes`; this works because the request blocks until the transfer has
    // ended.
    MultipartBody body;
    body.addBytes(partName, bytes, nullptr, fileName);
    // A form that cannot be built ends here with the same status as a missing answer.
    if (!body.isValid())
        return NoStatus;
    RequestOptions options;
    options.noStatusWithoutAnswer = true;
    return blockingRequestInternal(url.string(), nullptr, Post, MultipartFormData, {}, &body, false, task, options).status;
}

}    // namespace Ombrelix::Network
