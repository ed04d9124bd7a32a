#pragma once

#include "sdk/net/BodyLimit.h"

#include <curl/curl.h>

#include <string>

/// What the transfers on curl handles of their own (outside the request layer) share: an answer kept within what its
/// kind may hold, and a progress task that shows the transfer and ends it.
namespace Ombrelix::Network {

/// An answer kept in a text as libcurl hands it over. The first chunk checks the length the server announced, every
/// chunk what has arrived so far; a refused chunk aborts the transfer, and `refusal` says why.
struct TextAnswer
{
    CURL* handle;
    std::string* body;
    BodyBudget budget;
    bool sized = false;
    std::string refusal;
};

/// CURLOPT_WRITEFUNCTION with a TextAnswer as CURLOPT_WRITEDATA.
std::size_t appendToTextAnswer(char* data, std::size_t size, std::size_t count, void* answer);

/// CURLOPT_XFERINFOFUNCTION with a Progress::Task (or null) as CURLOPT_XFERINFODATA: the task shows the bytes
/// received, and a cancelled task aborts the transfer (CURLE_ABORTED_BY_CALLBACK).
int reportTransferToTask(void* task, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t uploadTotal, curl_off_t uploaded);

}    // namespace Ombrelix::Network
