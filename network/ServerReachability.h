#pragma once

#include <chrono>
#include <mutex>
#include <optional>

namespace Ombrelix::Network {

/// Whether a server can be reached, learnt from the answers to any request and from the event polls, each told with
/// the time its request was sent. Requests run on several threads and are told in any order: what a request sent
/// later says wins, so an answer told late cannot undo a newer failure, nor a failed poll a newer answer.
class ServerReachability
{
public:
    using Clock = std::chrono::steady_clock;

    /// A server answered a request sent at `sentAt`. The new state when that is a change (see `polled`).
    std::optional<bool> answered(Clock::time_point sentAt);
    /// A poll sent at `sentAt` reached the server or found it unreachable. The new state when that is a change; the
    /// first state found is news only when the server cannot be reached.
    std::optional<bool> polled(Clock::time_point sentAt, bool reached);
    /// The last state, true before any is known.
    bool reachableAsFarAsKnown() const;

private:
    std::optional<bool> become(bool reachable);

    mutable std::mutex m_mutex;
    std::optional<bool> m_reachable;
    Clock::time_point m_lastAnswerSent = Clock::time_point::min();
    Clock::time_point m_lastFailureSent = Clock::time_point::min();
};

}    // namespace Ombrelix::Network
