/*
 * Checks the result type that holds either a value or an error, and the guard that runs an action
 * when its scope ends. Reading the side that is not held throws, so callers test the result first
 * or ask for a fallback.
 */
#include "sdk/core/Expected.h"
#include "sdk/core/ScopeGuard.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Ombrelix;

TEST(Expected, HoldsValueOrErrorEvenWhenBothAreStrings)
{
    Utils::Expected<std::string> value = std::string("text");
    // Value and error have the same type here, so only the makeUnexpected wrapper tells which side
    // is meant.
    Utils::Expected<std::string> error = Utils::makeUnexpected(std::string("failed"));
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, "text");
    ASSERT_FALSE(error);
    EXPECT_EQ(error.error(), "failed");
    EXPECT_THROW(error.value(), Utils::BadExpectedAccess);
    EXPECT_THROW(value.error(), Utils::BadExpectedAccess);
    EXPECT_EQ(error.valueOr("fallback"), "fallback");
}

TEST(Expected, MoveOnlyValuesAndVoid)
{
    Utils::Expected<std::unique_ptr<int>> owned = std::make_unique<int>(7);
    // A unique_ptr cannot be copied, so the result is made an rvalue to let value() hand over its
    // content.
    std::unique_ptr<int> taken = std::move(owned).value();
    EXPECT_EQ(*taken, 7);

    Utils::Expected<void> ok;
    Utils::Expected<void> bad = Utils::makeUnexpected(std::string("disk full"));
    EXPECT_TRUE(ok);
    EXPECT_FALSE(bad);
    EXPECT_EQ(bad.error(), "disk full");

    Utils::Expected<int, int> exitCode = Utils::makeUnexpected(3);
    EXPECT_EQ(exitCode.error(), 3);
}

TEST(ScopeGuard, RunsOnEveryWayOutUnlessDismissed)
{
    int runs = 0;
    {
        Utils::ScopeGuard guard([&] { ++runs; });
    }
    try
    {
        Utils::ScopeGuard guard([&] { ++runs; });
        throw std::runtime_error("boom");
    }
    catch (std::runtime_error const&)
    {
    }
    {
        Utils::ScopeGuard guard([&] { ++runs; });
        guard.dismiss();
    }
    // One run from the normal end of scope and one from the unwinding. The dismissed guard adds
    // none.
    EXPECT_EQ(runs, 2);
}
