#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace Ombrelix::LargeMemory {

/// Faults the pages of a block on a thread of its own, from the block's start on and at most `lead` bytes ahead of
/// where its user says it has come, for a user that takes the block from its start on: the user then does not wait
/// for the kernel to zero fresh pages. The pages are faulted without their bytes being touched, so the user may
/// write anywhere in the block meanwhile. Where the kernel cannot do that, nothing is faulted ahead.
class PagesAhead
{
public:
    PagesAhead(void* block, std::size_t size, std::size_t lead);
    ~PagesAhead();
    PagesAhead(PagesAhead const&) = delete;
    PagesAhead& operator=(PagesAhead const&) = delete;

    /// The user has come `offset` bytes into the block.
    void reached(std::size_t offset);
    /// Bytes from the block's first whole page on whose pages are faulted.
    std::size_t faulted() const { return m_faulted.load(); }

private:
    void faultAhead();

    char* m_firstPage;
    std::size_t m_size;
    std::size_t m_lead;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::size_t m_reached = 0;
    bool m_stop = false;
    std::atomic<std::size_t> m_faulted{0};
    std::thread m_thread;
};

}    // namespace Ombrelix::LargeMemory
