#pragma once

#include "network/ServerReachability.h"
#include "sdk/net/AuthorizationProvider.h"

#include <QJsonObject>
#include <QObject>

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace Ombrelix::Network {

/// Long-polls a project's event stream on its own thread ("RemoteListener") and hands every new event on as a signal,
/// in stream order. Failed polls are retried once a second for as long as it runs, except a poll the server refuses
/// (403: the user is no longer a member), which ends the polling. Connect its signals with queued
/// connections: stop and the destructor wait for the thread and must not be called from it.
class RemoteEventListener : public QObject
{
    Q_OBJECT

public:
    /// Polls for events newer than `lastEvent` once started.
    RemoteEventListener(std::string projectUrl, int lastEvent);
    ~RemoteEventListener() override;

    /// Any thread, any time; polls that run keep the provider they started with. Without one, polls carry no
    /// authorisation.
    void setAuthProvider(std::shared_ptr<AuthorizationProvider> provider);

    /// Starts the thread unless it runs; it continues from the largest event number seen so far.
    void start();
    /// Ends a running poll at once (within about a second) and waits for the thread. Nothing when not running.
    void stop();

signals:
    /// One per new event, in stream order.
    void eventReceived(int timestamp, QJsonObject event);
    /// Events after `lastEvent` and before `timestamp` never arrived, so the project's state can no longer be
    /// trusted: re-sync it. Emitted just before eventReceived of `timestamp`.
    void resyncNeeded(int lastEvent, int timestamp);
    /// The server stopped answering (false), or answers again after it had stopped (true).
    void serverReachabilityChanged(bool reachable);
    /// The server refused to show the project's events to this user (403): the listener has stopped.
    void accessRefused();

private:
    void loop();
    /// Emits a change of whether the server can be reached, if any.
    void tellReachability(std::optional<bool> changed);
    /// Sleeps up to `duration`, waking early on stop; true when stopped.
    bool waitForStop(std::chrono::milliseconds duration);

    std::mutex m_providerMutex;
    std::shared_ptr<AuthorizationProvider> m_provider;
    std::atomic<bool> m_stop{false};
    std::mutex m_stopMutex;
    std::condition_variable m_stopSignal;
    std::string m_projectUrl;
    /// The largest event number handed on; touched only by the worker thread while it runs.
    int m_lastEvent;
    /// Whether the server was reached last, by a poll or by any other request.
    ServerReachability m_reachability;
    std::thread m_thread;
    /// Last, so that it goes first: the observer of every request's answer, which tells that the server answers
    /// again before a poll can.
    std::shared_ptr<void> m_answers;
};

}    // namespace Ombrelix::Network
