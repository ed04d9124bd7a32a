#include "sdk/qt/RunInBackground.h"

#include "sdk/core/ScopeGuard.h"
#include "sdk/qt/ProgressDialog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace Ombrelix::QtHelpers {

bool onGuiThread()
{
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    return application && QThread::currentThread() == application->thread();
}

}    // namespace Ombrelix::QtHelpers

namespace Ombrelix::QtHelpers::Detail {

namespace {

/// The progress of a background run that shows in another operation's progress: it records the steps of the latest
/// of the work's tasks, updated on the work's thread, and the GUI thread passes them on to the task it shows there
/// under the run's text, and a cancel of that task back to every task of the work.
class RelayedProgress : public Progress
{
public:
    /// GUI thread.
    void passOn(Progress::Task& shown)
    {
        std::optional<Latest> latest;
        {
            std::lock_guard lock(m_mutex);
            if (shown.wasCanceled() && !m_canceled)
            {
                m_canceled = true;
                for (Task* task : m_tasks)
                    task->setWasCanceled(true);
            }
            if (m_changed)
                latest = m_latest;
            m_changed = false;
        }
        // Outside the lock: the receiving progress may run the event loop.
        if (latest)
            shown.setSteps(latest->currentStep, latest->steps);
        else
            shown.update();
    }

protected:
    void onTaskAdded(Task* task) override
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(task);
        if (m_canceled)
            task->setWasCanceled(true);
        record(*task);
    }
    void onTaskUpdated(Task const* task) override
    {
        std::lock_guard lock(m_mutex);
        record(*task);
    }
    bool onTaskRequestsThreadSafety(Task const*) override { return true; }
    void onTaskRemoved(Task const* task) override
    {
        std::lock_guard lock(m_mutex);
        m_tasks.erase(std::remove(m_tasks.begin(), m_tasks.end(), task), m_tasks.end());
    }

private:
    struct Latest
    {
        int steps = 0;
        int currentStep = 0;
    };

    void record(Task const& task)
    {
        m_latest = {std::max(task.steps(), 0), std::min(task.currentStep(), task.steps())};
        m_changed = true;
    }

    std::mutex m_mutex;
    std::vector<Task*> m_tasks;
    Latest m_latest;
    bool m_changed = false;
    bool m_canceled = false;
};

/// Runs the work on a thread of its own while the calling thread processes events; `tick` runs between them.
void runOnWorker(std::function<void()> const& work, std::function<void()> const& tick)
{
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread worker([&] {
        try
        {
            work();
            done.set_value();
        }
        catch (...)
        {
            done.set_exception(std::current_exception());
        }
    });
    while (finished.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
    {
        tick();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    worker.join();
    finished.get();
}

bool runWithin(BackgroundRun const& run, std::function<void(Progress&, Progress::Task&)> const& work)
{
    Progress::Task shown(run.within, 0, run.text.toStdString());
    RelayedProgress relay;
    std::unique_ptr<Progress::Task> task = relay.addBusyIndicator(run.text.toStdString());
    runOnWorker([&] { work(relay, *task); }, [&] { relay.passOn(shown); });
    relay.passOn(shown);
    return !task->wasCanceled() && !shown.wasCanceled();
}

}    // namespace

bool runInBackground(BackgroundRun const& run, std::function<void(Progress&, Progress::Task&)> const& work)
{
    if (run.within)
        return runWithin(run, work);
    ProgressDialog dialog(run.parent);
    dialog.setCancellable(run.cancellable);
    dialog.setTitle(run.title);
    dialog.setShowDelay(run.showDelay);
    std::unique_ptr<Progress::Task> task = dialog.addBusyIndicator(run.text.toStdString());
    Utils::ScopeGuard const closeDialog([&] { dialog.close(); });
    runOnWorker([&] { work(dialog, *task); }, [&] { dialog.refresh(); });
    return !task->wasCanceled();
}

}    // namespace Ombrelix::QtHelpers::Detail
