#pragma once

#include <cstdint>

namespace Ombrelix::Network {

/// The steps of a progress task for a transfer.
struct TransferSteps
{
    int done = 0;
    int total = 0;
};

/// The steps a progress task shows for `done` of `total` bytes (0: not known; negative counts as 0, as libcurl's
/// counts are signed). A task counts in int, which a transfer above 2 GB overflows: the byte counts are taken as they
/// are while they fit, else both are halved alike until they do, so that the fraction stays right for any size.
TransferSteps transferSteps(std::int64_t done, std::int64_t total);

}    // namespace Ombrelix::Network
