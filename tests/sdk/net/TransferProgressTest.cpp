#include "sdk/net/TransferProgress.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace Ombrelix;

namespace {

// A progress task counts in int: byte counts from 2 GB on are scaled down, both alike, so that the bar shows the
// right fraction instead of a negative or wrapped figure.
TEST(TransferProgress, StepsKeepTheFractionOfTransfersOfAnySize)
{
    constexpr std::int64_t two31 = std::int64_t(1) << 31;
    constexpr std::int64_t two32 = std::int64_t(1) << 32;
    struct Case
    {
        std::int64_t done;
        std::int64_t total;
        int expectedDone;
        int expectedTotal;
    };
    for (Case const& c : {Case{0, 0, 0, 0}, Case{512, 0, 512, 0}, Case{-1, 100, 0, 100}, Case{1, two31 - 1, 1, int(two31 - 1)},
                          Case{two31 - 1, two31 - 1, int(two31 - 1), int(two31 - 1)}, Case{two31 - 2, two31, int(two31 / 2 - 1), int(two31 / 2)},
                          Case{two31, two31 + 1, int(two31 / 2), int(two31 / 2)}, Case{two31, two32, int(two31 / 4), int(two31 / 2)},
                          Case{two32 - 1, two32, int(two31 / 2 - 1), int(two31 / 2)}, Case{two32, two32 + two31, int(two31 / 2), int(3 * two31 / 4)},
                          Case{3 * two32, 4 * two32, int(3 * two31 / 8), int(two31 / 2)}})
    {
        SCOPED_TRACE(testing::Message() << c.done << " of " << c.total);
        Network::TransferSteps const steps = Network::transferSteps(c.done, c.total);
        EXPECT_EQ(steps.done, c.expectedDone);
        EXPECT_EQ(steps.total, c.expectedTotal);
        if (c.total > 0 && c.done >= 0)
        {
            EXPECT_NEAR(double(steps.done) / steps.total, double(c.done) / c.total, 1e-8);
        }
    }
}

}    // namespace
