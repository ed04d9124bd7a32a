#pragma once

#include "network/Request.h"

#include <chrono>
#include <string>

/// Requests to addresses that a user names (not a labels server): without authorisation, limited in time, and
/// telling a server's failure apart from no answer at all.
namespace Ombrelix::Network {

/// GET of `url` (http or https only), keeping the body; aborted after `timeout`. Status 0 when no server answered in
/// time (or the task was cancelled).
Response getWithTimeout(Filesystem::Url const& url, std::chrono::seconds timeout, Progress::Task* task);

/// POSTs `bytes` as a multipart form with one part `partName` whose file name is `fileName` (no content type of
/// its own) to `url` (http or https only). The transfer has no time limit of its own (only the requests' stall
/// time-out). The server's status, or 0 when no server answered (or the task was cancelled).
HttpStatus postFormFile(Filesystem::Url const& url, char const* partName, char const* fileName, ByteBufferView bytes, Progress::Task* task);

}    // namespace Ombrelix::Network
