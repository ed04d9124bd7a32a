#pragma once

#include <chrono>
#include <string>

namespace Ombrelix {

/// A server lock on one dataset: the holder's token (which takes, renews and releases it) and the announced expiry.
struct DatasetLock
{
    std::string token;
    std::chrono::system_clock::time_point expiresAt;
};

}    // namespace Ombrelix
