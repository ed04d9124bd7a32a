#include "model/DataSet.h"

#include "model/Project.h"
#include "network/BackgroundRequests.h"
#include "network/DatasetEndpoints.h"
#include "network/Request.h"
#include "sdk/core/Log.h"
#include "utils/Utils.h"

#include <fmt/format.h>

#include <algorithm>

namespace Ombrelix {

namespace {

constexpr char const* category = "DataSet";
constexpr int lockTokenLength = 14;

using std::chrono::milliseconds;

/// Renewal interval once the lock has run out.
constexpr milliseconds expiredRenewalInterval{6000};
/// The shortest wait after a renewal that got no answer: four fifths of what remains shrink with every failure, and
/// a server that is down would be asked every second until the lock runs out.
constexpr milliseconds unansweredRenewalInterval = expiredRenewalInterval;
/// A server announcing a lifetime of a second or less would otherwise make the GUI thread send blocking requests
/// back to back.
constexpr milliseconds shortestRenewalInterval{1000};
/// Keeps the interval within a timer's int milliseconds whatever lifetime the server announces, and lets a client
/// notice a lock the server dropped early within minutes.
constexpr milliseconds longestRenewalInterval{600000};

bool isExpired(DatasetLock const& lock, std::chrono::system_clock::time_point now)
{
    return lock.expiresAt <= now;
}

Filesystem::Url projectUrl(Project const& project)
{
    return Filesystem::Url(project.settings.path.toStdString());
}

/// Sends a lock request and waits for it without blocking the GUI thread; a cancelled wait counts as no answer.
Utils::Expected<DatasetLock, Network::HttpStatus> sendOffGuiThread(DataSet::LockRequest const& request, std::string const& text)
{
    auto answer = Network::runRequestsOffGuiThread(text, nullptr, [&request](Progress::Task* task) { return request.send(task); });
    if (!answer)
        return Utils::makeUnexpected(Network::NoStatus);
    return std::move(*answer);
}

}    // namespace

void DataSet::tryToLock()
{
    if (project.type != Project::Remote || hasLock())
        return;
    if (m_lockToken.empty())
        m_lockToken = Utils::randomString(lockTokenLength).toStdString();
    takeLock(m_lockToken);
}

Utils::Expected<DatasetLock, Network::HttpStatus> DataSet::LockRequest::send(Progress::Task* task) const
{
    return Network::requestDatasetLock(projectUrl, datasetId, token, *provider, task);
}

void DataSet::takeLock(std::string const& token)
{
    LockRequest const request{false, projectUrl(project), descriptor.id.toStdString(), token, project.authProviderShared()};
    std::weak_ptr<int> const alive = m_lifetime;
    auto const taken = sendOffGuiThread(request, "Locking the dataset...");
    if (alive.expired())
    {
        // The window let go of this copy while its request was on its way: a lock the server granted for it is
        // nobody's, and is given back at once rather than left to run out.
        if (taken || taken.error() == Network::NoStatus)
            releaseGivenUpLock(request);
        return;
    }
    takeLockAnswered(token, taken);
}

void DataSet::releaseGivenUpLock(LockRequest const& request)
{
    if (!request.provider)
        return;
    auto const released = Network::runRequestsOffGuiThread("Releasing the lock...", nullptr, [&request](Progress::Task*) {
        return Network::unlockDataset(request.projectUrl, request.datasetId, request.token, *request.provider);
    });
    if (released && *released)
        Log::info(category, "Gave back the lock on dataset {} that a request given up on its way was granted", request.datasetId);
}

void DataSet::takeLockAnswered(std::string const& token, Utils::Expected<DatasetLock, Network::HttpStatus> const& taken)
{
    if (!taken)
    {
        lock.reset();
        bool const refused = Network::isLockRefusal(taken.error());
        // Without an answer the server may still have granted it: taken up with the same token when the server tells
        // of a lock on this dataset, given back as this copy goes.
        m_lockRequestUnanswered = taken.error() == Network::NoStatus;
        // Someone else holds it: say who, so that whoever waits knows whom to ask.
        if (refused)
            descriptor.refreshLockHolder();
        // Taken by someone else while it was being taken back: theirs now, free again when they let go.
        if (refused && m_tokenToTakeBack)
        {
            m_tokenToTakeBack.reset();
            setLockHeld(false);
        }
        return;
    }
    lock = *taken;
    m_renewalUnanswered = false;
    m_lockRequestUnanswered = false;
    Log::debug(category, "Acquired lock on dataset {}", descriptor.id.toStdString());
    // Receivers of the change still see that it was taken back.
    setLockHeld(true);
    m_tokenToTakeBack.reset();
}

void DataSet::setLockHeld(bool held)
{
    descriptor.lockHeldHere = held;
    if (held)
        descriptor.setLockHolder(std::nullopt);
    lockChanged.emitSignal();
}

void DataSet::refreshLock()
{
    if (std::optional<LockRequest> const request = lockRenewal())
        takeLockAnswer(*request, sendOffGuiThread(*request, "Renewing the lock..."));
}

std::optional<DataSet::LockRequest> DataSet::lockRenewal()
{
    if (project.type != Project::Remote)
        return std::nullopt;
    LockRequest request{false, projectUrl(project), descriptor.id.toStdString(), {}, project.authProviderShared()};
    if (!lock)
    {
        // A lock the server may have granted to a request given up on its way is taken up with its token, as one
        // that ran out is taken back.
        if (!m_tokenToTakeBack && !m_lockRequestUnanswered)
            return std::nullopt;
        request.takeBack = true;
        request.token = m_tokenToTakeBack ? *m_tokenToTakeBack : m_lockToken;
        return request;
    }
    // Once the lock has run out the server may have given it to someone else: then it is theirs (the server refuses
    // our token), else it is ours again with the same token. Labels saved meanwhile by someone else are found by the
    // next save before it replaces them.
    if (isExpired(*lock, std::chrono::system_clock::now()))
    {
        Log::warn(category, "Lock on dataset {} expired before it could be refreshed; taking it back", request.datasetId);
        m_tokenToTakeBack = lock->token;
        lock.reset();
        // Said at once: while the request waits for its answer, edits are not covered by a lock.
        setLockHeld(false);
        request.takeBack = true;
        request.token = *m_tokenToTakeBack;
        return request;
    }
    request.token = lock->token;
    return request;
}

void DataSet::takeLockAnswer(LockRequest const& request, Utils::Expected<DatasetLock, Network::HttpStatus> const& answer)
{
    std::string const& id = request.datasetId;
    if (request.takeBack)
    {
        bool const takenUp = m_lockRequestUnanswered && request.token == m_lockToken;
        if (lock || (m_tokenToTakeBack != request.token && !takenUp))
            return;
        takeLockAnswered(request.token, answer);
        return;
    }
    if (!lock || lock->token != request.token)
        return;
    m_renewalUnanswered = !answer && !Network::isLockRefusal(answer.error());
    if (answer)
    {
        lock = *answer;
        Log::debug(category, "Refreshed lock on dataset {}", id);
        return;
    }
    if (m_renewalUnanswered)
    {
        Log::warn(category, "Failed to refresh lock on dataset {}, retaining previous token", id);
        return;
    }
    lock.reset();
    setLockHeld(false);
    Log::warn(category, "Server refused to refresh lock on dataset {}", id);
    std::string const name = descriptor.name.toStdString();
    // Without the right to annotate, or on a dataset made read-only, opening it again cannot help.
    if (answer.error() == Network::HttpStatus(403))
        lockLost.emitSignal(fmt::format("The server refused to renew the lock on dataset '{}' (Forbidden): your right to annotate in the project "
                                        "was taken away, or the dataset was made read-only. Changes to the dataset can no longer be saved in the "
                                        "project; Save offers to export them to a file.",
                                        name));
    else
        lockLost.emitSignal(fmt::format("The server refused to renew the lock on dataset '{}' ({}). Changes to the dataset can no "
                                        "longer be saved; open it again to continue editing.",
                                        name, Network::messageFromHttpStatus(answer.error())));
}

void DataSet::unlock()
{
    if (project.type != Project::Remote || !lock)
        return;
    Filesystem::Url const url = projectUrl(project);
    std::string const id = descriptor.id.toStdString();
    std::string const token = lock->token;
    auto const released = Network::runRequestsOffGuiThread("Releasing the lock...", nullptr,
                                                           [&](Progress::Task*) { return Network::unlockDataset(url, id, token, project.authProvider()); });
    if (!released || !*released)
        return;
    lock.reset();
    descriptor.lockHeldHere = false;
    Log::debug(category, "Released lock on dataset {}", descriptor.id.toStdString());
}

bool DataSet::hasLock() const
{
    if (project.type != Project::Remote)
        return true;
    return lock && !isExpired(*lock, std::chrono::system_clock::now());
}

std::optional<milliseconds> DataSet::lockRenewalInterval(std::chrono::system_clock::time_point now) const
{
    if (!lock)
        return takingLockBack() || m_lockRequestUnanswered ? std::optional(expiredRenewalInterval) : std::nullopt;
    auto const remaining = std::chrono::duration_cast<milliseconds>(lock->expiresAt - now);
    if (remaining < milliseconds(1))
        return expiredRenewalInterval;
    milliseconds const interval = std::clamp(milliseconds(remaining.count() * 4 / 5), shortestRenewalInterval, longestRenewalInterval);
    return m_renewalUnanswered ? std::max(interval, unansweredRenewalInterval) : interval;
}

}    // namespace Ombrelix
