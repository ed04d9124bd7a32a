/*
 * Asks a project's server for its numbered events and tells how an incoming number relates to
 * those already handled. Both queries block the calling thread, which must have run initManager(),
 * and count a status outside 200 to 299 as failure. RemoteEventListener puts the polled events
 * through eventOrder() one by one, so an element skipped here shows there as a gap once a later
 * number arrives.
 */
#include "network/ProjectEvents.h"

#include "network/RequestInternal.h"

#include "sdk/core/Log.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace Ombrelix::Network {

std::optional<std::vector<RemoteEvent>> queryProjectEvents(Filesystem::Url const& projectUrl, int timepoint, bool blocking,
                                                           AuthorizationProvider const& provider, Progress::Task* task, TransferFailure* failure,
                                                           HttpStatus* status)
{
    Log::debug("", "{} request for events newer than {}", blocking ? "Blocking" : "Non-blocking", timepoint);
    std::string const url = fmt::format("{}/events?blocking={}&timepoint={}", projectUrl.string(), blocking ? "true" : "false", timepoint);
    RequestOptions options;
    // Swaps the stall time-out for TCP keep-alive, since a held request is silent until something
    // happens.
    options.longPoll = blocking;
    options.bodyLimit = BodyLimit::Listing;
    Response const response = blockingRequestInternal(url, &provider, Get, NoContentType, {}, nullptr, true, task, options);
    // Filled in before the early return, so that a caller left with nullopt can still tell an
    // unreachable server from a refusal.
    if (failure)
        *failure = response.failure;
    if (status)
        *status = response.status;
    if (!isSuccessStatus(response.status))
        return std::nullopt;

    QJsonDocument const document =
        QJsonDocument::fromJson(QByteArray(reinterpret_cast<char const*>(response.body.data()), static_cast<int>(response.body.size())));
    std::vector<RemoteEvent> events;
    // A body that is no JSON array has no elements here and gives an empty list, not nullopt.
    for (QJsonValue const element : document.array())
    {
        if (!element.isObject())
        {
            Log::error("", "Event is not a json object");
            continue;
        }
        QJsonObject const event = element.toObject();
        // A missing, non-numeric or fractional value becomes -1 and is dropped below.
        int const timestamp = event.value("timestamp").toInt(-1);
        if (timestamp <= 0)
        {
            Log::error("", "Invalid event timestamp");
            continue;
        }
        events.push_back({timestamp, event});
    }
    return events;
}

Utils::Expected<int, HttpStatus> queryLatestProjectEventTimestamp(Filesystem::Url const& projectUrl, AuthorizationProvider const& provider)
{
    Response const response =
        blockingRequestInternal(projectUrl.string() + "/latest_event_timestamp", &provider, Get, NoContentType, {}, nullptr, true, nullptr);
    if (!isSuccessStatus(response.status))
        return Utils::makeUnexpected(response.status);
    return QString::fromUtf8(reinterpret_cast<char const*>(response.body.data()), static_cast<int>(response.body.size())).trimmed().toInt();
}

// With lastEvent 5, timestamp 5 is Seen, 6 is Next and 8 is Gap, as 6 and 7 are missing. Testing
// Seen first also keeps lastEvent + 1 from overflowing: the timestamp is then known to be larger.
EventOrder eventOrder(int lastEvent, int timestamp)
{
    if (timestamp <= lastEvent)
        return EventOrder::Seen;
    return timestamp == lastEvent + 1 ? EventOrder::Next : EventOrder::Gap;
}

}    // namespace Ombrelix::Network
