#include "sdk/core/ThreadBarrier.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>
#include <vector>

using namespace Ombrelix;

/// Round after round, no thread passes before all arrived and each sees what the others wrote before arriving; some
/// rounds keep one thread away long enough for the others to fall asleep.
TEST(ThreadBarrier, LetsNoThreadOnBeforeAllArrivedRoundAfterRound)
{
    constexpr int threadCount = 4, rounds = 3000;
    ThreadBarrier barrier(threadCount);
    // What each thread wrote, by the round's parity: a thread through the barrier ahead of the others writes the next
    // round's while they still read this one's.
    std::array<std::array<int, threadCount>, 2> written{};
    std::array<int, threadCount> mismatches{};
    auto const work = [&](int thread) {
        for (int round = 0; round < rounds; ++round)
        {
            if (thread == round % threadCount && round % 500 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            written[std::size_t(round % 2)][std::size_t(thread)] = round;
            barrier.arriveAndWait();
            for (int other = 0; other < threadCount; ++other)
                mismatches[std::size_t(thread)] += written[std::size_t(round % 2)][std::size_t(other)] != round;
        }
    };
    std::vector<std::thread> threads;
    for (int thread = 1; thread < threadCount; ++thread)
        threads.emplace_back(work, thread);
    work(0);
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, (std::array<int, threadCount>{}));
}
