#pragma once

#include "network/Request.h"

#include "sdk/core/ScopeGuard.h"
#include "sdk/qt/RunInBackground.h"

#include <chrono>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace Ombrelix::Network {

/// How long a request waits before its busy dialog shows: most answers come sooner, and a dialog shown and hidden
/// again only flickers (and costs the window the time to map it).
inline constexpr std::chrono::milliseconds busyDialogDelay{400};

/// Runs `work(task)` off the GUI thread, with a request handle of its own, behind a cancellable busy dialog showing
/// `text` once the work has taken `busyDialogDelay`. Empty when the user cancelled, even if the work completed.
template <class Work>
auto runRequestsInBackground(std::string const& text, Work work)
{
    return QtHelpers::runInBackground({QString::fromStdString(text), {}, nullptr, true, busyDialogDelay}, [work = std::move(work)](Progress::Task& task) {
        initManager();
        Utils::ScopeGuard const release([] { deinitManager(); });
        return work(&task);
    });
}

/// As runRequestsInBackground, for work that opens tasks of its own: `work(progress)` gets the dialog (shown as `run`
/// says), which shows the latest of them.
template <class Work>
auto runRequestsInBackgroundWithProgress(QtHelpers::BackgroundRun const& run, Work work)
{
    return QtHelpers::runInBackgroundWithProgress(run, [work = std::move(work)](Progress& progress) {
        initManager();
        Utils::ScopeGuard const release([] { deinitManager(); });
        return work(progress);
    });
}

/// Runs `work(task)`, whose requests may take long (uploads), so that no window freezes: on the GUI thread as
/// runRequestsInBackground does (the task is the dialog's; empty when the user cancelled), on any other thread on
/// that thread with `task`.
template <class Work>
auto runRequestsOffGuiThread(std::string const& text, Progress::Task* task, Work work) -> std::optional<std::invoke_result_t<Work&, Progress::Task*>>
{
    if (!QtHelpers::onGuiThread())
        return work(task);
    return runRequestsInBackground(text, std::move(work));
}

/// Runs `work(progress)`, a step of a longer operation whose requests may take long (a dataset's opening or saving),
/// so that no window freezes and the step shows where that operation shows: on the GUI thread off it, its tasks shown
/// in `within` with that operation's Cancel, or without `within` in a busy dialog of its own showing `text` (empty
/// when cancelled either way); on any other thread on that thread, reporting to `within`.
template <class Work>
auto runRequestStep(Progress* within, std::string const& text, Work work) -> std::optional<std::invoke_result_t<Work&, Progress*>>
{
    if (!QtHelpers::onGuiThread())
        return work(within);
    QtHelpers::BackgroundRun const run{QString::fromStdString(text), {}, nullptr, true, busyDialogDelay, within};
    return runRequestsInBackgroundWithProgress(run, [work = std::move(work)](Progress& progress) { return work(&progress); });
}

}    // namespace Ombrelix::Network
