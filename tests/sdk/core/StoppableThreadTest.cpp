/*
 * Checks the two ways a thread body ends besides returning normally: a stop request made by
 * destroying the handle, and an exception that escapes the body. Destruction waits for the body,
 * so what the body wrote last can be read right afterwards.
 */
#include "sdk/core/StoppableThread.h"

#include "tests/model/CapturedLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

using namespace Ombrelix;
using Threading::StoppableThread;

TEST(StoppableThread, DestroyingTheHandleStopsTheBodyThroughItsThreadsFlagAndWaits)
{
    std::atomic<bool> sawStop{false};
    auto thread = std::make_unique<StoppableThread>([&] {
        while (!StoppableThread::isStopRequested())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sawStop = true;
    });
    EXPECT_TRUE(thread->isRunning());
    EXPECT_FALSE(StoppableThread::isStopRequested());    // this thread has no flag
    thread.reset();
    EXPECT_TRUE(sawStop);
}

TEST(StoppableThread, EscapingExceptionsAreLoggedAndEndTheThread)
{
    struct Case
    {
        std::function<void()> body;
        char const* message;
    };
    Case const cases[] = {
        {[] { throw std::runtime_error("disk gone"); }, "Caught unhandled exception in thread: disk gone"},
        {[] { throw 7; }, "Caught unhandled exception in thread."},
    };
    for (Case const& c : cases)
    {
        TestSupport::CapturedLog log;
        StoppableThread thread(c.body);
        // Waiting for the thread to end before looking at the log relies on the message being
        // written before isRunning() turns false.
        while (thread.isRunning())
            std::this_thread::yield();
        EXPECT_TRUE(log.contains(Log::Level::Error, "Core.Threading.StoppableThread", c.message)) << c.message;
    }
}
