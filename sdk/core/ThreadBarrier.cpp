/*
 * Counts arrivals, and the last thread of the team opens a new generation; the others wait for
 * that number to change, first spinning, then asleep on a condition variable.
 */
#include "sdk/core/ThreadBarrier.h"

#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace Ombrelix {

namespace {

/// About twenty microseconds.
constexpr int spinsBeforeSleeping = 1000;

void pauseBriefly()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

}    // namespace

void ThreadBarrier::arriveAndWait()
{
    // Must be read before arriving: afterwards the last thread may already have advanced it, and
    // this one would wait for a change that has passed.
    unsigned const generation = m_generation.load(std::memory_order_acquire);
    if (m_arrived.fetch_add(1, std::memory_order_acq_rel) + 1 == m_threads)
    {
        // Reset before the release, because a freed thread may arrive for the next round at once.
        m_arrived.store(0, std::memory_order_relaxed);
        bool anyAsleep = false;
        {
            // Under the mutex the change cannot fall between a sleeper's check and its sleep,
            // where the wake-up would be lost.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_generation.fetch_add(1, std::memory_order_release);
            anyAsleep = m_sleepers > 0;
        }
        if (anyAsleep)
            m_wake.notify_all();
        return;
    }
    for (int spin = 0; spin < spinsBeforeSleeping; ++spin)
    {
        if (m_generation.load(std::memory_order_acquire) != generation)
            return;
        pauseBriefly();
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_sleepers;
    m_wake.wait(lock, [&] { return m_generation.load(std::memory_order_acquire) != generation; });
    --m_sleepers;
}

}    // namespace Ombrelix
