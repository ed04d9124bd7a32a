#pragma once

#include "sdk/core/Progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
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

/// Runs `work` (a listing or retrieval) while the test cancels after a moment: it ends within about a second, with
/// the user's Cancel as its reason, whatever the server does.
template <class Outcome>
void expectCancelEnds(std::function<Outcome(Progress*)> const& work)
{
    CancellableProgress progress;
    auto running = std::async(std::launch::async, [&] { return work(&progress); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto const cancelled = std::chrono::steady_clock::now();
    progress.cancel();
    ASSERT_EQ(running.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::milliseconds(1500));
    auto const outcome = running.get();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "Loading DICOM data was canceled");
}

}    // namespace Ombrelix::Testing
