#pragma once

#include "sdk/core/Progress.h"

#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

class QWidget;

namespace Ombrelix::QtHelpers {

/// How the progress dialog of a background run looks.
struct BackgroundRun
{
    /// The text beside the busy bar.
    QString text;
    QString title;
    QWidget* parent = nullptr;
    /// With a Cancel button, which marks the task cancelled; the work decides when to stop.
    bool cancellable = false;
    /// The dialog shows only once the work has run this long (see ProgressDialog::setShowDelay), for work that is
    /// mostly quick and comes often.
    std::chrono::milliseconds showDelay{0};
    /// A step of a longer operation that shows its own progress (a dataset's opening): no dialog of its own, the
    /// step shows as a task of this progress instead, under `text` with the steps of the work's latest task (updated
    /// on the GUI thread only), and a cancel of that task cancels the work.
    Progress* within = nullptr;
};

/// Whether the calling thread is the GUI thread of a QApplication: there a dialog can be shown, and nothing may block.
bool onGuiThread();

namespace Detail {
/// Runs `work` on a thread of its own while the calling (GUI) thread shows the dialog and keeps processing events;
/// returns when the work has ended, whether or not it was cancelled. An exception of the work is thrown again here.
/// False when the task was cancelled.
/// The work gets the dialog as its progress besides its task.
bool runInBackground(BackgroundRun const& run, std::function<void(Progress&, Progress::Task&)> const& work);
}    // namespace Detail

/// Runs `work(task)` off the GUI thread behind a modal progress dialog and returns its result; empty when the user
/// cancelled (even when the work completed). The work may report on the task (text, steps) from its thread.
template <class Work>
auto runInBackground(BackgroundRun const& run, Work&& work) -> std::optional<std::conditional_t<
    std::is_void_v<std::invoke_result_t<Work&, Progress::Task&>>, bool, std::invoke_result_t<Work&, Progress::Task&>>>
{
    using Result = std::invoke_result_t<Work&, Progress::Task&>;
    if constexpr (std::is_void_v<Result>)
    {
        if (!Detail::runInBackground(run, [&](Progress&, Progress::Task& task) { work(task); }))
            return std::nullopt;
        return true;
    }
    else
    {
        std::optional<Result> result;
        if (!Detail::runInBackground(run, [&](Progress&, Progress::Task& task) { result.emplace(work(task)); }))
            return std::nullopt;
        return result;
    }
}

/// As `runInBackground`, for work that opens tasks of its own: `work(progress)` gets the dialog as its progress. Tasks
/// it opens there from its thread show in the dialog (the latest one), and Cancel marks them all cancelled.
template <class Work>
auto runInBackgroundWithProgress(BackgroundRun const& run, Work&& work) -> std::optional<std::invoke_result_t<Work&, Progress&>>
{
    std::optional<std::invoke_result_t<Work&, Progress&>> result;
    if (!Detail::runInBackground(run, [&](Progress& progress, Progress::Task&) { result.emplace(work(progress)); }))
        return std::nullopt;
    return result;
}

}    // namespace Ombrelix::QtHelpers
