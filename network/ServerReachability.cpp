/*
 * Merges the outcomes of requests and polls told by several threads into one state under one
 * mutex, with `become` deciding whether the new state is news to the caller.
 */
#include "network/ServerReachability.h"

#include <algorithm>

namespace Ombrelix::Network {

std::optional<bool> ServerReachability::answered(Clock::time_point sentAt)
{
    std::lock_guard const lock(m_mutex);
    // A tie goes to the failure: an answer sent at the same instant as the newest failure is
    // dropped here, while `polled` accepts a failure sent at the same instant as the newest
    // answer.
    if (sentAt <= m_lastFailureSent)
        return std::nullopt;
    m_lastAnswerSent = std::max(m_lastAnswerSent, sentAt);
    return become(true);
}

std::optional<bool> ServerReachability::polled(Clock::time_point sentAt, bool reached)
{
    std::lock_guard const lock(m_mutex);
    if (reached)
    {
        m_lastAnswerSent = std::max(m_lastAnswerSent, sentAt);
        return become(true);
    }
    if (sentAt < m_lastAnswerSent)
        return std::nullopt;
    m_lastFailureSent = std::max(m_lastFailureSent, sentAt);
    return become(false);
}

bool ServerReachability::reachableAsFarAsKnown() const
{
    std::lock_guard const lock(m_mutex);
    return m_reachable.value_or(true);
}

std::optional<bool> ServerReachability::become(bool reachable)
{
    bool const changed = m_reachable ? *m_reachable != reachable : !reachable;
    m_reachable = reachable;
    return changed ? std::optional(reachable) : std::nullopt;
}

}    // namespace Ombrelix::Network
