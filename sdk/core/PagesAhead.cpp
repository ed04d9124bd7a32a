#include "sdk/core/PagesAhead.h"

#include "sdk/core/RawBuffer.h"

#include <algorithm>
#include <cstdint>
#include <system_error>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace Ombrelix::LargeMemory {

PagesAhead::PagesAhead(void* block, std::size_t size, std::size_t lead) : m_lead(lead)
{
#if defined(__linux__)
    auto const start = reinterpret_cast<std::uintptr_t>(block);
    auto const pageSize = std::uintptr_t(sysconf(_SC_PAGESIZE));
    std::uintptr_t const firstPage = (start + pageSize - 1) / pageSize * pageSize;
    m_firstPage = reinterpret_cast<char*>(firstPage);
    m_size = firstPage - start < size ? size - (firstPage - start) : 0;
#else
    m_firstPage = static_cast<char*>(block);
    m_size = 0;
#endif
    if (m_size == 0)
        return;
    try
    {
        m_thread = std::thread([this] { faultAhead(); });
    }
    catch (std::system_error const&)
    {
        // Only a head start: without a thread the user faults its own pages.
    }
}

PagesAhead::~PagesAhead()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

void PagesAhead::reached(std::size_t offset)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reached = std::max(m_reached, offset);
    }
    m_wake.notify_one();
}

void PagesAhead::faultAhead()
{
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop)
    {
        std::size_t const done = m_faulted.load();
        if (done >= m_size)
            return;
        if (done >= std::min(m_size, m_reached + m_lead))
        {
            m_wake.wait(lock);
            continue;
        }
        lock.unlock();
        // Up to the next huge page's start, so that the pieces are whole huge pages where the block has them.
        auto const at = reinterpret_cast<std::uintptr_t>(m_firstPage + done);
        std::size_t const piece = std::min(hugePageSize - at % hugePageSize, m_size - done);
        bool const faulted = madvise(m_firstPage + done, piece, MADV_POPULATE_WRITE) == 0;
        lock.lock();
        if (!faulted)
            return;    // an older kernel, or no memory: the user faults its own pages
        m_faulted.store(done + piece);
    }
#endif
}

}    // namespace Ombrelix::LargeMemory
