#include "sdk/core/ContainedCall.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace Ombrelix::Process {
namespace {

using Ending = ContainedOutcome::Ending;

/// Something thrown that is not a `std::exception` (as some C libraries' C++ wrappers throw).
struct ForeignFailure
{
};

TEST(ContainedCallTest, EachEndingOfTheWorkIsToldApart)
{
    std::string const binary("line one\nline two\n\0tail\n", 24);
    struct Case
    {
        char const* what;
        std::function<std::string()> work;
        Ending ending;
        std::string text;
        int code;
    };
    std::vector<Case> const cases{
        {"text with line breaks and a zero byte", [&] { return binary; }, Ending::Returned, binary, 0},
        {"empty text", [] { return std::string(); }, Ending::Returned, "", 0},
        {"a std::exception", []() -> std::string { throw std::runtime_error("no luck"); }, Ending::Returned, "no luck", 0},
        {"an abort", []() -> std::string { std::abort(); }, Ending::Signaled, "", SIGABRT},
        {"an exit", []() -> std::string { ::_exit(7); }, Ending::Exited, "", 7},
    };
    for (Case const& test : cases)
    {
        SCOPED_TRACE(test.what);
        ContainedOutcome const outcome = runContained(test.work, 20000);
        EXPECT_EQ(outcome.ending, test.ending);
        EXPECT_EQ(outcome.text, test.text);
        EXPECT_EQ(outcome.code, test.code);
    }
}

TEST(ContainedCallTest, TheChildNeverComesBackIntoTheCaller)
{
    pid_t const caller = ::getpid();
    ContainedOutcome const outcome = runContained([]() -> std::string { throw ForeignFailure(); }, 20000);
    // A child that unwound out of the call would go on running this test (and every later one) beside the parent.
    if (::getpid() != caller)
        ::_exit(99);
    EXPECT_EQ(outcome.ending, Ending::Exited);
    EXPECT_FALSE(outcome.returned());
}

TEST(ContainedCallTest, TheChildRunsNoneOfTheCallersSignalHandlers)
{
    static int pipeToCaller[2];
    ASSERT_EQ(::pipe(pipeToCaller), 0);
    auto* previous = std::signal(SIGTERM, [](int) { [[maybe_unused]] auto written = ::write(pipeToCaller[1], "h", 1); });
    ContainedOutcome const outcome = runContained([]() -> std::string { ::raise(SIGTERM); return "survived"; }, 20000);
    std::signal(SIGTERM, previous);
    ::close(pipeToCaller[1]);
    char noted = 0;
    EXPECT_EQ(::read(pipeToCaller[0], &noted, 1), 0) << "the handler ran in the child";
    ::close(pipeToCaller[0]);
    EXPECT_EQ(outcome.ending, Ending::Signaled);
    EXPECT_EQ(outcome.code, SIGTERM);
}

TEST(ContainedCallTest, WorkThatDoesNotFinishIsKilled)
{
    ContainedOutcome const outcome = runContained([]() -> std::string { ::pause(); return {}; }, 200);
    EXPECT_EQ(outcome.ending, Ending::TimedOut);
}

// Calls run in several threads at once: a child forked by another thread holds copies of the channels that were open
// then. A call must come back when its own child has ended, not when every copy of its channel is closed.
TEST(ContainedCallTest, ACallEndsWithItsChildWhoeverElseHoldsItsChannel)
{
    ContainedOutcome const outcome = runContained(
        [] {
            // Stands for a process forked at the same moment by another thread, outliving this child.
            pid_t const sibling = ::fork();
            if (sibling == 0)
            {
                ::sleep(30);
                ::_exit(0);
            }
            return std::to_string(sibling);
        },
        3000);
    EXPECT_EQ(outcome.ending, Ending::Returned);
    if (outcome.returned())
        ::kill(pid_t(std::stoi(outcome.text)), SIGKILL);

    std::vector<std::thread> threads;
    std::vector<ContainedOutcome> outcomes(16);
    for (std::size_t k = 0; k < outcomes.size(); ++k)
        threads.emplace_back([&outcomes, k] { outcomes[k] = runContained([k] { return std::to_string(k); }, 60000); });
    for (std::thread& thread : threads)
        thread.join();
    for (std::size_t k = 0; k < outcomes.size(); ++k)
    {
        EXPECT_EQ(outcomes[k].ending, Ending::Returned) << k;
        EXPECT_EQ(outcomes[k].text, std::to_string(k));
    }
}

}    // namespace
}    // namespace Ombrelix::Process
