#include "sdk/core/ContainedCall.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace Ombrelix::Process {
namespace {

using Ending = ContainedOutcome::Ending;

/// What the children of these tests may take beyond what they inherit.
constexpr std::uint64_t workMemory = std::uint64_t(64) << 20;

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
        ContainedOutcome const outcome = runContained(test.work, 20000, workMemory);
        EXPECT_EQ(outcome.ending, test.ending);
        EXPECT_EQ(outcome.text, test.text);
        EXPECT_EQ(outcome.code, test.code);
    }
}

TEST(ContainedCallTest, TheChildNeverComesBackIntoTheCaller)
{
    pid_t const caller = ::getpid();
    ContainedOutcome const outcome = runContained([]() -> std::string { throw ForeignFailure(); }, 20000, workMemory);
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
    ContainedOutcome const outcome = runContained([]() -> std::string { ::raise(SIGTERM); return "survived"; }, 20000, workMemory);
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
    ContainedOutcome const outcome = runContained([]() -> std::string { ::pause(); return {}; }, 200, workMemory);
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
        3000, workMemory);
    EXPECT_EQ(outcome.ending, Ending::Returned);
    if (outcome.returned())
        ::kill(pid_t(std::stoi(outcome.text)), SIGKILL);

    std::vector<std::thread> threads;
    std::vector<ContainedOutcome> outcomes(16);
    for (std::size_t k = 0; k < outcomes.size(); ++k)
        threads.emplace_back([&outcomes, k] { outcomes[k] = runContained([k] { return std::to_string(k); }, 60000, workMemory); });
    for (std::thread& thread : threads)
        thread.join();
    for (std::size_t k = 0; k < outcomes.size(); ++k)
    {
        EXPECT_EQ(outcomes[k].ending, Ending::Returned) << k;
        EXPECT_EQ(outcomes[k].text, std::to_string(k));
    }
}

// A child gets the memory it is given beyond what it inherits, and an allocation past that fails in the child alone,
// also when the parent holds much more than the child may take.
TEST(ContainedCallTest, AChildGetsTheMemoryItIsGivenAndNoMore)
{
    std::vector<char> held(std::size_t(128) << 20, 1);
    auto const allocating = [](std::size_t bytes) {
        return [bytes]() -> std::string {
            std::vector<char> taken(bytes, 1);
            return "took " + std::to_string(taken.size() >> 20) + " MiB";
        };
    };
    EXPECT_EQ(runContained(allocating(std::size_t(32) << 20), 20000, workMemory).text, "took 32 MiB");
    ContainedOutcome const beyond = runContained(allocating(std::size_t(1) << 30), 20000, workMemory);
    EXPECT_EQ(beyond.ending, Ending::Returned);
    EXPECT_EQ(beyond.text, std::bad_alloc().what());
    EXPECT_EQ(held.back(), 1);
}

// Many threads asking at once (the scan of a folder of odd files) get only a few children running at a time.
TEST(ContainedCallTest, OnlyAFewChildrenRunAtOnce)
{
    QTemporaryDir running;
    ASSERT_TRUE(running.isValid());
    std::string const folder = running.path().toStdString();
    std::vector<ContainedOutcome> outcomes(12);
    std::vector<std::thread> threads;
    for (ContainedOutcome& outcome : outcomes)
        threads.emplace_back([&outcome, folder] {
            outcome = runContained(
                [folder] {
                    // Each child marks itself running for a while and counts the others marked meanwhile.
                    std::string const mark = folder + "/" + std::to_string(::getpid());
                    std::ofstream(mark).put('x');
                    std::size_t most = 0;
                    for (int look = 0; look < 20; ++look)
                    {
                        most = std::max<std::size_t>(most, QDir(QString::fromStdString(folder)).entryList(QDir::Files).size());
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    }
                    std::remove(mark.c_str());
                    return std::to_string(most);
                },
                60000, workMemory);
        });
    for (std::thread& thread : threads)
        thread.join();
    for (ContainedOutcome const& outcome : outcomes)
    {
        ASSERT_EQ(outcome.ending, Ending::Returned);
        EXPECT_LE(std::stoi(outcome.text), maximumRunningChildren);
    }
}

/// Whether the process is gone or a zombie (ended, not yet reaped by its new parent).
bool hasEnded(pid_t process)
{
    std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
    std::string pid, name, state;
    return !(stat >> pid >> name >> state) || state == "Z";
}

// A child must not go on decoding for seconds after the application was killed.
TEST(ContainedCallTest, AChildEndsWhenItsParentIsKilled)
{
    int toTest[2];
    ASSERT_EQ(::pipe(toTest), 0);
    pid_t const parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0)
    {
        runContained(
            [&toTest] {
                pid_t const self = ::getpid();
                [[maybe_unused]] auto written = ::write(toTest[1], &self, sizeof self);
                ::sleep(60);
                return std::string();
            },
            120000, workMemory);
        ::_exit(0);
    }
    ::close(toTest[1]);
    pid_t child = 0;
    ASSERT_EQ(::read(toTest[0], &child, sizeof child), ssize_t(sizeof child));
    ::close(toTest[0]);
    ASSERT_FALSE(hasEnded(child));
    ::kill(parent, SIGKILL);
    ::waitpid(parent, nullptr, 0);
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!hasEnded(child) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(hasEnded(child));
    if (!hasEnded(child))
        ::kill(child, SIGKILL);
}

}    // namespace
}    // namespace Ombrelix::Process
