#pragma once

#include "network/Request.h"
#include "sdk/core/Expected.h"
#include "sdk/core/Filesystem.h"
#include "sdk/core/Progress.h"
#include "sdk/net/AuthorizationProvider.h"
#include "sdk/net/HttpStatus.h"

#include <QJsonObject>

#include <cstdint>
#include <optional>
#include <vector>

namespace Ombrelix::Network {

/// One event of a project's event stream: its number (greater than 0) and the whole object the server sent.
struct RemoteEvent
{
    std::int32_t timestamp = 0;
    QJsonObject event;
};

/// The events newer than `timepoint`, in server order; empty when the request failed. Elements that are not
/// objects or have no positive "timestamp" are logged and skipped. With `blocking` the server may hold the request
/// until there is something new (a long poll, which has no stall time-out; cancel it through `task`). `failure`,
/// when given, receives why the transfer got no answer (TransferFailure::None when the server answered), and `status`
/// the status of the answer.
std::optional<std::vector<RemoteEvent>> queryProjectEvents(Filesystem::Url const& projectUrl, int timepoint, bool blocking,
                                                           AuthorizationProvider const& provider, Progress::Task* task,
                                                           TransferFailure* failure = nullptr, HttpStatus* status = nullptr);

/// The number of the project's latest event, or the status of the failed request. A body that is no number reads as 0.
Utils::Expected<int, HttpStatus> queryLatestProjectEventTimestamp(Filesystem::Url const& projectUrl, AuthorizationProvider const& provider);

/// Where an event stands relative to the last one handled.
enum class EventOrder
{
    /// The one after the last: apply it.
    Next,
    /// At or below the last: already handled, drop it.
    Seen,
    /// Events between the last and this one were never received: the project must re-sync before trusting its state.
    Gap,
};

/// Events are numbered consecutively; `lastEvent` is the largest number handled so far.
EventOrder eventOrder(int lastEvent, int timestamp);

}    // namespace Ombrelix::Network
