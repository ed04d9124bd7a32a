/*
 * Polls a project's events on a worker thread and turns the answers into signals. loop() asks for
 * what is newer than m_lastEvent, sorts each event with eventOrder() and moves m_lastEvent
 * forward, so a restarted listener goes on where it left off. Whether the server can be reached is
 * learnt from the polls and from the observer of answers, which may run on other threads. stop()
 * sets a flag that StopWatcher checks during a transfer and waitForStop() between polls, then
 * joins the thread.
 */
#include "network/RemoteEventListener.h"

#include "network/ProjectEvents.h"
#include "network/Request.h"

#include "sdk/core/Log.h"
#include "sdk/core/ScopeGuard.h"
#include "sdk/net/StaticAuthorizationProvider.h"

#include <pthread.h>

namespace Ombrelix::Network {

namespace {

/// Cancels the poll's task from within the request's progress callback once a stop was requested, which aborts
/// the transfer even while the server holds the request.
class StopWatcher : public Progress
{
public:
    explicit StopWatcher(std::atomic<bool> const& stop) : m_stop(stop) {}

protected:
    void onTaskAdded(Task* task) override { m_task = task; }
    void onTaskUpdated(Task const*) override
    {
        if (m_task && m_stop.load())
            m_task->setWasCanceled(true);
    }
    bool onTaskRequestsThreadSafety(Task const*) override { return false; }
    void onTaskRemoved(Task const*) override { m_task = nullptr; }

private:
    Task* m_task = nullptr;
    std::atomic<bool> const& m_stop;
};

constexpr std::chrono::seconds RetryPause{1};

std::string serverOf(Filesystem::Url const& url)
{
    return AuthorizationProvider::extractServerUrl(url).string();
}

}    // namespace

// The observer is registered in the body, once the other members exist, because an answer on
// another thread can call it at once. It runs on the requesting thread with the observers' mutex
// held, so a directly connected slot must not send a request.
RemoteEventListener::RemoteEventListener(std::string projectUrl, int lastEvent) : m_projectUrl(std::move(projectUrl)), m_lastEvent(lastEvent)
{
    // A poll sent while the server was away may take long to fail or to be answered; any other request that gets an
    // answer tells sooner that the server is back.
    m_answers = observeAnswers(
        [this, server = serverOf(Filesystem::Url(m_projectUrl))](Filesystem::Url const& answered, ServerReachability::Clock::time_point sentAt) {
            if (serverOf(answered) == server)
                tellReachability(m_reachability.answered(sentAt));
        });
}

RemoteEventListener::~RemoteEventListener()
{
    stop();
}

void RemoteEventListener::setAuthProvider(std::shared_ptr<AuthorizationProvider> provider)
{
    std::lock_guard lock(m_providerMutex);
    m_provider = std::move(provider);
}

void RemoteEventListener::start()
{
    // A loop that ended by itself on a 403 leaves the thread joinable, so stop() has to come
    // before the next start().
    if (m_thread.joinable())
        return;
    m_stop.store(false);
    m_thread = std::thread(&RemoteEventListener::loop, this);
}

void RemoteEventListener::stop()
{
    if (!m_thread.joinable())
        return;
    {
        // Without the mutex the flag could be set between waitForStop()'s test and its sleep; the
        // notification would be lost and the pause would run to its end.
        std::lock_guard lock(m_stopMutex);
        m_stop.store(true);
    }
    m_stopSignal.notify_all();
    m_thread.join();
}

bool RemoteEventListener::waitForStop(std::chrono::milliseconds duration)
{
    std::unique_lock lock(m_stopMutex);
    return m_stopSignal.wait_for(lock, duration, [this] { return m_stop.load(); });
}

void RemoteEventListener::tellReachability(std::optional<bool> changed)
{
    if (!changed)
        return;
    if (*changed)
        Log::info("RemoteEventListener", "The server can be reached again");
    else
        Log::warn("RemoteEventListener", "The server cannot be reached");
    emit serverReachabilityChanged(*changed);
}

void RemoteEventListener::loop()
{
    pthread_setname_np(pthread_self(), "RemoteListener");
    // The curl handle belongs to the thread; without one, requests return unsent.
    initManager();
    Utils::ScopeGuard const release([] { deinitManager(); });
    StaticAuthorizationProvider const noAuthorization;
    StopWatcher watcher(m_stop);
    std::unique_ptr<Progress::Task> const task = watcher.addTask(0, "");

    while (!m_stop.load())
    {
        std::shared_ptr<AuthorizationProvider> provider;
        {
            std::lock_guard lock(m_providerMutex);
            // The copy keeps the provider alive for the whole poll, while setAuthProvider() may
            // replace it without waiting.
            provider = m_provider;
        }
        TransferFailure failure = TransferFailure::None;
        HttpStatus status = NoStatus;
        // While the server is away, a poll that it would hold could only say late that it is back.
        bool const blocking = m_reachability.reachableAsFarAsKnown();
        ServerReachability::Clock::time_point const sentAt = ServerReachability::Clock::now();
        std::optional<std::vector<RemoteEvent>> const events =
            queryProjectEvents(Filesystem::Url(m_projectUrl), m_lastEvent, blocking,
                               provider ? *provider : static_cast<AuthorizationProvider const&>(noAuthorization), task.get(), &failure, &status);
        // Events that arrive together with a stop are dropped without moving m_lastEvent, so the
        // next start() asks for them again.
        if (m_stop.load())
            break;
        // Only Unreachable counts as away; an error status such as 500 still shows that the server
        // answers.
        if (failure != TransferFailure::Cancelled)
            tellReachability(m_reachability.polled(sentAt, failure != TransferFailure::Unreachable));
        // A refusal would be repeated on every poll: asking again once a second helps nobody.
        if (status == HttpStatus(403))
        {
            Log::warn("RemoteEventListener", "The server refuses to show the project's events; no longer listening");
            emit accessRefused();
            break;
        }
        if (!events)
        {
            waitForStop(RetryPause);
            continue;
        }
        for (RemoteEvent const& event : *events)
        {
            // With m_lastEvent 4 and a list of 5, 5 and 8, the first 5 is handed on, the second is
            // Seen, and 8 reports 6 and 7 as missing before it is handed on too.
            switch (eventOrder(m_lastEvent, event.timestamp))
            {
                case EventOrder::Seen:
                    Log::debug("RemoteEventListener", "Skipping event {}, which was handed on before", event.timestamp);
                    // Skips to the next event, whereas the breaks below leave only the switch and
                    // reach the emit.
                    continue;
                case EventOrder::Gap:
                    Log::warn("RemoteEventListener", "Events {} to {} are missing; the project has to re-sync", m_lastEvent + 1, event.timestamp - 1);
                    emit resyncNeeded(m_lastEvent, event.timestamp);
                    break;
                case EventOrder::Next:
                    break;
            }
            m_lastEvent = event.timestamp;
            emit eventReceived(event.timestamp, event.event);
        }
    }
    Log::info("RemoteEventListener", "Ending 'events' loop");
}

}    // namespace Ombrelix::Network
