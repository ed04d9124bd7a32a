/*
 * Runs queued jobs one at a time on a worker thread that the first enqueue() starts and the
 * destructor joins. The mutex guards the queue and the stop flag. The jobs share one task, through
 * which cancel() and the destructor abort a transfer.
 */
#include "network/QueuedRequests.h"

#include "network/Request.h"
#include "sdk/core/Log.h"

#include <pthread.h>

namespace Ombrelix::Network {

QueuedRequests::~QueuedRequests()
{
    {
        std::lock_guard const lock(m_mutex);
        m_stopping = true;
        m_jobs.clear();
    }
    m_task.setWasCanceled(true);
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void QueuedRequests::cancel()
{
    {
        std::lock_guard const lock(m_mutex);
        m_jobs.clear();
    }
    // Nothing here clears the mark again: a job queued later would start with a cancelled task.
    m_task.setWasCanceled(true);
}

void QueuedRequests::enqueue(std::function<void(Progress::Task*)> job)
{
    {
        std::lock_guard const lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    // Looked at without the lock, so enqueue() must not be called from two threads at once.
    if (!m_thread.joinable())
        m_thread = std::thread(&QueuedRequests::run, this);
    m_wake.notify_all();
}

void QueuedRequests::run()
{
    pthread_setname_np(pthread_self(), "QueuedRequests");
    ThreadManagerScope const handle;
    for (;;)
    {
        std::function<void(Progress::Task*)> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_stopping)
                return;
            // Moved out so that the job runs with the mutex free and enqueue() and cancel() need
            // not wait for a transfer.
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // An exception leaving this thread would end the program; one failed request must not.
        try
        {
            job(&m_task);
        }
        catch (std::exception const& e)
        {
            Log::error("Network", "A request sent in the background failed: {}", e.what());
        }
    }
}

}    // namespace Ombrelix::Network
