#pragma once

#include "network/Request.h"

#include "sdk/core/ScopeGuard.h"
#include "sdk/qt/RunInBackground.h"

#include <string>
#include <utility>

namespace Ombrelix::Network {

/// Runs `work(task)` off the GUI thread, with a request handle of its own, behind a cancellable busy dialog showing
/// `text`. Empty when the user cancelled, even if the work completed.
template <class Work>
auto runRequestsInBackground(std::string const& text, Work work)
{
    return QtHelpers::runInBackground({QString::fromStdString(text), {}, nullptr, true}, [work = std::move(work)](Progress::Task& task) {
        initManager();
        Utils::ScopeGuard const release([] { deinitManager(); });
        return work(&task);
    });
}

}    // namespace Ombrelix::Network
