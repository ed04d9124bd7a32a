#include "app/TerminationSignals.h"

#include <QCoreApplication>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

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

}    // namespace
}    // namespace Ombrelix::AppTests
