#pragma once

#include "sdk/core/Progress.h"

#include <QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace Ombrelix::Network {

/// Sends requests one after another on a thread of its own and hands each answer to the thread this object lives on
/// (the GUI thread), which never waits for them: for reads that news from a server calls for, where nobody asked
/// and so no busy dialog belongs. Destroying it cancels the running request and waits for its thread (libcurl looks
/// at the cancel about once a second); answers not handed over by then are dropped.
class QueuedRequests : public QObject
{
public:
    QueuedRequests() = default;
    ~QueuedRequests() override;
    QueuedRequests(QueuedRequests const&) = delete;
    QueuedRequests& operator=(QueuedRequests const&) = delete;

    /// Queues `request(task)` behind the requests queued before it; `answer(result)` runs later on this object's
    /// thread with what the request returned, unless this object has gone by then.
    template <class Request, class Answer>
    void send(Request request, Answer answer)
    {
        enqueue([this, request = std::move(request), answer = std::move(answer)](Progress::Task* task) {
            auto result = std::make_shared<decltype(request(task))>(request(task));
            QMetaObject::invokeMethod(this, [answer, result] { answer(std::move(*result)); }, Qt::QueuedConnection);
        });
    }

    /// Ends the running request (libcurl notices within about a second) and drops the queued ones, without waiting:
    /// for requests given up, whose channel takes nothing more. Their answers still come, as failed transfers.
    void cancel();

private:
    void enqueue(std::function<void(Progress::Task*)> job);
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void(Progress::Task*)>> m_jobs;
    bool m_stopping = false;
    /// The running request's task; cancelled when this object goes, which ends the transfer.
    Progress::Task m_task{nullptr, 0, ""};
    std::thread m_thread;
};

}    // namespace Ombrelix::Network
