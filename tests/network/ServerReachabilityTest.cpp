/*
 * Checks how ServerReachability turns poll results and answers into news: a value comes back only
 * when the known state changes, and reports on requests sent earlier than the deciding one are
 * ignored.
 */
#include "network/ServerReachability.h"

#include <gtest/gtest.h>

#include <optional>

namespace Ombrelix::Network {
namespace {

using Clock = ServerReachability::Clock;
using namespace std::chrono_literals;

// Requests run on several threads and are told in any order: the state follows the request sent last.
TEST(ServerReachability, FollowsTheRequestSentLastWhateverTheOrderTheyAreToldIn)
{
    // The send times are offsets from one instant, so the order is fixed without any waiting.
    Clock::time_point const t0 = Clock::now();

    ServerReachability reachability;
    EXPECT_EQ(reachability.polled(t0, true), std::nullopt) << "a server found at once is no news";
    EXPECT_EQ(reachability.polled(t0 + 2s, false), std::optional(false));
    EXPECT_EQ(reachability.answered(t0 + 1s), std::nullopt) << "an answer to a request sent before the failure, told after it";
    EXPECT_FALSE(reachability.reachableAsFarAsKnown());
    EXPECT_EQ(reachability.answered(t0 + 3s), std::optional(true));
    // Sent at 2.5 s, before the answered request of 3 s, so this failure changes nothing; the one
    // sent at 4 s does.
    EXPECT_EQ(reachability.polled(t0 + 2500ms, false), std::nullopt) << "a poll sent before the answer, failed after it";
    EXPECT_TRUE(reachability.reachableAsFarAsKnown());
    EXPECT_EQ(reachability.polled(t0 + 4s, false), std::optional(false));

    // With nothing told yet, the server counts as reachable, so a first answer is no change while
    // a first failure is.
    ServerReachability unknown;
    EXPECT_TRUE(unknown.reachableAsFarAsKnown());
    EXPECT_EQ(unknown.answered(t0), std::nullopt);
    ServerReachability away;
    EXPECT_EQ(away.polled(t0, false), std::optional(false)) << "a server away from the start is news";
}

}    // namespace
}    // namespace Ombrelix::Network
