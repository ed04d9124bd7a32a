#include "app/TerminationSignals.h"

#include "model/ProjectLock.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

namespace Ombrelix::AppTests {
namespace {

void say(char const* text)
{
    std::fputs(text, stderr);
    std::fflush(stderr);
}

// Released once, on the GUI thread, and the process still ends the way it was asked to.
TEST(TerminationSignals, ReleaseRunsBeforeTheProcessEndsBySignalOrByExit)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Dadoru::TerminationSignals const ending([] { say("released on signal\n"); });
            std::raise(SIGTERM);
            for (int i = 0; i < 100; ++i)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "released on signal");
    // Qt leaves through exit() when the display connection breaks, as when the window manager kills the window.
    EXPECT_EXIT(
        {
            Dadoru::TerminationSignals const ending([] { say("released at exit\n"); });
            std::exit(7);
        },
        ::testing::ExitedWithCode(7), "released at exit");
    EXPECT_EXIT(
        {
            { Dadoru::TerminationSignals const ended([] { say("released too late\n"); }); }
            say("nothing held\n");
            std::exit(7);
        },
        ::testing::ExitedWithCode(7), ::testing::AllOf(::testing::HasSubstr("nothing held"), ::testing::Not(::testing::HasSubstr("too late"))));
}

// A GUI thread that does not come back to its event loop (starting, reading a large file) does not keep the program
// alive: it ends by the signal within about a second, says so, and leaves no project lock behind.
TEST(TerminationSignals, ABusyGuiThreadDoesNotDelayTheEnd)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this test again from its start: it takes the lock in the parent's folder.
    char const folderVariable[] = "OMBRELIX_TEST_LOCKED_FOLDER";
    std::optional<QTemporaryDir> made;
    QString folder = qEnvironmentVariable(folderVariable);
    if (folder.isEmpty())
    {
        folder = made.emplace().path();
        qputenv(folderVariable, folder.toUtf8());
    }
    for (bool const nested : {false, true})
    {
        SCOPED_TRACE(nested ? "the main loop's inside the start-up's" : "one");
        EXPECT_EXIT(
            {
                Dadoru::TerminationSignals const startup({});
                std::optional<Dadoru::TerminationSignals> mainLoop;
                if (nested)
                    mainLoop.emplace([] { say("released on the GUI thread\n"); });
                ProjectLock::Outcome outcome;
                auto const lock = ProjectLock::acquire(folder, outcome);
                if (!lock)
                    std::exit(3);
                std::raise(SIGTERM);
                // Busy for longer than any test waits: only the watching thread can end it.
                std::this_thread::sleep_for(std::chrono::seconds(30));
                std::exit(0);
            },
            ::testing::KilledBySignal(SIGTERM), "Ending on signal 15 without saving");
        EXPECT_FALSE(QFileInfo::exists(ProjectLock::lockPath(folder)));
    }
    qunsetenv(folderVariable);
}

}    // namespace
}    // namespace Ombrelix::AppTests
