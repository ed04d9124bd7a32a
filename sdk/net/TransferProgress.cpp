#include "sdk/net/TransferProgress.h"

#include <algorithm>
#include <limits>

namespace Ombrelix::Network {

TransferSteps transferSteps(std::int64_t done, std::int64_t total)
{
    constexpr std::int64_t most = std::numeric_limits<int>::max();
    done = std::max<std::int64_t>(done, 0);
    total = std::max<std::int64_t>(total, 0);
    int shift = 0;
    while ((std::max(done, total) >> shift) > most)
        ++shift;
    return {static_cast<int>(done >> shift), static_cast<int>(total >> shift)};
}

}    // namespace Ombrelix::Network
