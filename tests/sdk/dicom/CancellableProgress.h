#pragma once

#include "sdk/core/Progress.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace Ombrelix::Testing {

/// A progress whose tasks a test cancels from its own thread, as the progress dialog's Cancel does: the tasks open
/// now and those opened later.
class CancellableProgress : public Progress
{
public:
    void cancel()
    {
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
        for (Task* task : m_tasks)
            task->setWasCanceled(true);
    }

protected:
    void onTaskAdded(Task* task) override
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(task);
        if (m_cancelled)
            task->setWasCanceled(true);
    }
    void onTaskUpdated(Task const*) override {}
    bool onTaskRequestsThreadSafety(Task const*) override { return true; }
    void onTaskRemoved(Task const* task) override
    {
        std::lock_guard lock(m_mutex);
        m_tasks.erase(std::remove(m_tasks.begin(), m_tasks.end(), task), m_tasks.end());
    }

private:
    std::mutex m_mutex;
    std::vector<Task*> m_tasks;
    bool m_cancelled = false;
};

}    // namespace Ombrelix::Testing
