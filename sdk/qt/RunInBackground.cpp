#include "sdk/qt/RunInBackground.h"

#include "sdk/qt/ProgressDialog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <chrono>
#include <exception>
#include <future>
#include <thread>

namespace Ombrelix::QtHelpers {

bool onGuiThread()
{
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    return application && QThread::currentThread() == application->thread();
}

}    // namespace Ombrelix::QtHelpers

namespace Ombrelix::QtHelpers::Detail {

bool runInBackground(BackgroundRun const& run, std::function<void(Progress&, Progress::Task&)> const& work)
{
    ProgressDialog dialog(run.parent);
    dialog.setCancellable(run.cancellable);
    dialog.setTitle(run.title);
    dialog.setShowDelay(run.showDelay);
    std::unique_ptr<Progress::Task> task = dialog.addBusyIndicator(run.text.toStdString());

    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread worker([&] {
        try
        {
            work(dialog, *task);
            done.set_value();
        }
        catch (...)
        {
            done.set_exception(std::current_exception());
        }
    });
    while (finished.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
    {
        dialog.refresh();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    worker.join();
    dialog.close();
    bool const cancelled = task->wasCanceled();
    finished.get();
    return !cancelled;
}

}    // namespace Ombrelix::QtHelpers::Detail
