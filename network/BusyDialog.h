#pragma once

#include "network/Request.h"

#include "sdk/core/Progress.h"
#include "sdk/core/ScopeGuard.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace Ombrelix::Network {

/// A frameless busy dialog with a Cancel button that shows one task; its Cancel marks the task cancelled. Tasks may
/// be updated from another thread: the dialog only reads the cancel flag, which is atomic.
class BusyDialog : public Progress
{
public:
    BusyDialog();
    ~BusyDialog() override;

    void show();
    void close();

protected:
    void onTaskAdded(Task* task) override;
    void onTaskUpdated(Task const*) override {}
    bool onTaskRequestsThreadSafety(Task const*) override { return true; }
    void onTaskRemoved(Task const* task) override;

private:
    class Widget;
    std::unique_ptr<Widget> m_widget;
};

/// Runs `work(task)` on Qt's global thread pool with its own request handle, while the GUI thread keeps the busy
/// dialog titled `title` responsive. Empty when the user cancelled, even if the work completed.
template <class Work>
auto runWithBusyDialog(std::string title, Work work) -> std::optional<decltype(work(std::declval<Progress::Task*>()))>
{
    BusyDialog dialog;
    std::unique_ptr<Progress::Task> task = dialog.addBusyIndicator(std::move(title));
    task->requestThreadSafety();
    dialog.show();
    using Result = decltype(work(std::declval<Progress::Task*>()));
    auto promise = std::make_shared<std::promise<Result>>();
    std::future<Result> result = promise->get_future();
    QThreadPool::globalInstance()->start([promise, taskPointer = task.get(), work = std::move(work)]() mutable {
        initManager();
        Utils::ScopeGuard const release([] { deinitManager(); });
        try
        {
            promise->set_value(work(taskPointer));
        }
        catch (...)
        {
            promise->set_exception(std::current_exception());
        }
    });
    while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        QCoreApplication::processEvents();
    }
    dialog.close();
    if (task->wasCanceled())
        return std::nullopt;
    return result.get();
}

}    // namespace Ombrelix::Network
