#pragma once

#include "sdk/core/Expected.h"
#include "sdk/net/HttpError.h"
#include "sdk/net/OAuth2.h"
#include "sdk/qt/RunInBackground.h"

#include <QObject>

#include <chrono>
#include <type_traits>
#include <utility>

namespace Ombrelix::Network {

/// How a GUI thread waits for a token request.
struct TokenWait
{
    /// Beside the busy bar: what is waited for.
    QString text;
    QWidget* parent = nullptr;
    /// For requests that come often and mostly answer at once (device polls, timed renewals): the busy dialog shows
    /// only when one takes longer.
    std::chrono::milliseconds showDelay{0};
};

/// Runs `request(task)`, one of the requests of OAuth2.h, and returns its outcome. On the GUI thread it runs off that
/// thread behind a busy dialog whose Cancel ends it at once with OAuth2::LoginCancelled, while windows repaint and
/// termination signals are handled; elsewhere it runs on the calling thread without a task.
template <class Request>
auto waitForToken(TokenWait const& wait, Request&& request) -> std::invoke_result_t<Request&, Progress::Task*>
{
    using Outcome = std::invoke_result_t<Request&, Progress::Task*>;
    if (!QtHelpers::onGuiThread())
        return request(nullptr);
    std::optional<Outcome> answered = QtHelpers::runInBackground({wait.text, QObject::tr("Log in"), wait.parent, true, wait.showDelay},
                                                                 [&request](Progress::Task& task) { return request(&task); });
    if (!answered)
        return Utils::makeUnexpected(HttpError(NoStatus, OAuth2::LoginCancelled));
    return std::move(*answered);
}

}    // namespace Ombrelix::Network
