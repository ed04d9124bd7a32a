#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace Ombrelix {

/// Where a fixed team of threads waits for each other, over and over. A waiting thread spins for a few microseconds
/// (most waits of a team that works in short steps end by then) and then sleeps, so that a thread left waiting long,
/// or one on a loaded machine, does not hold a core.
class ThreadBarrier
{
public:
    explicit ThreadBarrier(unsigned threads) : m_threads(threads) {}
    ThreadBarrier(ThreadBarrier const&) = delete;
    ThreadBarrier& operator=(ThreadBarrier const&) = delete;

    /// Returns once every thread of the team has called it this time; what each did before is then seen by all.
    void arriveAndWait();

private:
    unsigned const m_threads;
    std::atomic<unsigned> m_arrived{0};
    std::atomic<unsigned> m_generation{0};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    unsigned m_sleepers = 0;
};

}    // namespace Ombrelix
