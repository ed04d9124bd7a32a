#include "tools/LabelStatisticsWorkers.h"

#include "sdk/core/Progress.h"

#include <QMetaObject>

#include <algorithm>
#include <mutex>
#include <set>

namespace Ombrelix {

namespace {

/// Cancels the computation's open tasks at its next report once its thread is asked to stop.
class StoppableThreadProgress : public Progress
{
protected:
    void onTaskAdded(Task* task) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_tasks.insert(task);
    }
    void onTaskUpdated(Task const*) override
    {
        if (!Threading::StoppableThread::isStopRequested())
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        for (Task* task : m_tasks)
            task->setWasCanceled(true);
    }
    bool onTaskRequestsThreadSafety(Task const*) override { return false; }
    void onTaskRemoved(Task const* task) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_tasks.erase(const_cast<Task*>(task));
    }

private:
    std::mutex m_mutex;
    std::set<Task*> m_tasks;
};

}    // namespace

LabelStatisticsWorkers::~LabelStatisticsWorkers()
{
    stopAll();
}

void LabelStatisticsWorkers::start(Kind kind, Computation computation, Delivery delivery)
{
    // The older worker of this kind is only asked to stop; finished workers are joined at once.
    if (m_current[kind])
        m_current[kind]->requestStop();
    for (auto& current : m_current)
        if (current && !current->isRunning())
            current = nullptr;
    m_workers.erase(std::remove_if(m_workers.begin(), m_workers.end(), [](auto const& worker) { return !worker->isRunning(); }),
                    m_workers.end());
    unsigned long long const generation = ++m_generation[std::size_t(kind)];
    QObject* const receiver = m_receiver;
    auto* const generations = &m_generation;
    m_workers.push_back(std::make_unique<Threading::StoppableThread>(
        [=, computation = std::move(computation), delivery = std::move(delivery)] {
            StoppableThreadProgress progress;
            std::shared_ptr<std::unordered_map<int, Utils::Statistics>> result(computation(&progress).release());
            if (!result || Threading::StoppableThread::isStopRequested())
                return;
            // The posted call owns the result: dropped with it when the receiver is gone first.
            QMetaObject::invokeMethod(
                receiver,
                [=] {
                    if ((*generations)[std::size_t(kind)] == generation)
                        delivery(std::make_unique<std::unordered_map<int, Utils::Statistics>>(std::move(*result)));
                },
                Qt::QueuedConnection);
        }));
    m_current[kind] = m_workers.back().get();
}

void LabelStatisticsWorkers::invalidate()
{
    for (unsigned long long& generation : m_generation)
        ++generation;
}

void LabelStatisticsWorkers::stopAll()
{
    invalidate();
    for (auto const& worker : m_workers)
        worker->requestStop();
    while (!m_workers.empty())
        m_workers.pop_back();
    m_current = {};
}

}    // namespace Ombrelix
