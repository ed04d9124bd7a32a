#pragma once

#include "sdk/core/Log.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Ombrelix {

/// What a `BackgroundThreadQueue` hands its tasks to. `process` runs on the queue's worker; `dropped` runs on the
/// thread that dropped the task (a clear, an overflow, a stop or the destructor), never at the same time as a
/// `process` of the same task.
template <class T>
class BackgroundThreadConsumer
{
public:
    virtual ~BackgroundThreadConsumer() = default;
    virtual void process(std::shared_ptr<T> payload) = 0;
    /// A task that will never be processed.
    virtual void dropped(std::shared_ptr<T> const& payload) {}
};

/// A first-in, first-out queue of tasks worked off by one worker thread. At most `capacity` tasks wait: older ones
/// are dropped first. A task that throws is logged under "BackgroundThreadQueue" and the worker goes on with the
/// next one. The waiting operations poll every 20 ms and return as well when the worker has ended.
template <class T>
class BackgroundThreadQueue
{
public:
    BackgroundThreadQueue(BackgroundThreadConsumer<T>* consumer, int capacity) : m_consumer(consumer), m_capacity(std::max(1, capacity)) {}
    BackgroundThreadQueue(BackgroundThreadQueue const&) = delete;
    BackgroundThreadQueue& operator=(BackgroundThreadQueue const&) = delete;

    ~BackgroundThreadQueue()
    {
        stop();
        dropWaiting();
    }

    void start()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_worker.joinable() || m_stop)
            return;
        m_running = true;
        m_worker = std::thread([this] { run(); });
    }

    /// False when the queue is stopped or the payload is empty; nothing is added then.
    bool enqueue(std::shared_ptr<T> payload)
    {
        std::vector<std::shared_ptr<T>> overflow;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop || !payload)
                return false;
            while (int(m_tasks.size()) >= m_capacity)
            {
                overflow.push_back(std::move(m_tasks.front()));
                m_tasks.pop_front();
            }
            m_tasks.push_back(std::move(payload));
        }
        m_wakeUp.notify_one();
        for (auto const& task : overflow)
            m_consumer->dropped(task);
        return true;
    }

    /// Drops every waiting task and returns when none is in process (or the worker has ended).
    void clearQueueAndWaitUntilCompleted()
    {
        dropWaiting();
        std::unique_lock<std::mutex> lock(m_mutex);
        while (m_busy && m_running)
        {
            lock.unlock();
            std::this_thread::sleep_for(pollInterval);
            lock.lock();
        }
    }

    /// Returns when no task waits or is in process, or when the worker has ended.
    void waitUntilComplete()
    {
        for (;;)
        {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if ((m_tasks.empty() && !m_busy) || !m_running)
                    break;
            }
            m_wakeUp.notify_one();
            std::this_thread::sleep_for(pollInterval);
        }
        if (!isRunning())
            dropWaiting();
    }

    /// Ends the worker after the task in process; waiting tasks stay unprocessed and later ones are rejected.
    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wakeUp.notify_one();
        if (!m_worker.joinable())
            return;
        Log::trace("", "BackgroundThreadQueue waiting for processing thread to finish.");
        m_worker.join();
    }

    bool isRunning() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_running;
    }
    std::size_t waiting() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_tasks.size();
    }

private:
    static constexpr std::chrono::milliseconds pollInterval{20};

    void dropWaiting()
    {
        std::deque<std::shared_ptr<T>> dropped;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            dropped.swap(m_tasks);
        }
        for (auto const& task : dropped)
            m_consumer->dropped(task);
    }

    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;)
        {
            m_wakeUp.wait(lock, [this] { return m_stop || !m_tasks.empty(); });
            if (m_stop)
                break;
            m_busy = true;
            std::shared_ptr<T> task = std::move(m_tasks.front());
            m_tasks.pop_front();
            lock.unlock();
            try
            {
                m_consumer->process(task);
            }
            catch (std::exception const& error)
            {
                Log::error("BackgroundThreadQueue", "An unexpected exception occurred while running the processing thread: {}", error.what());
            }
            catch (...)
            {
                Log::error("BackgroundThreadQueue", "An unexpected exception occurred while running the processing thread.");
            }
            lock.lock();
            m_busy = false;
        }
        m_running = false;
    }

    BackgroundThreadConsumer<T>* m_consumer;
    int m_capacity;
    mutable std::mutex m_mutex;
    std::condition_variable m_wakeUp;
    std::deque<std::shared_ptr<T>> m_tasks;
    bool m_busy = false;
    bool m_stop = false;
    bool m_running = false;
    std::thread m_worker;
};

}    // namespace Ombrelix
