#pragma once

#include "sdk/core/StoppableThread.h"
#include "sdk/seg/ImageUtils.h"

#include <QObject>

#include <array>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace Ombrelix {

class Progress;

/// The background computations of the pointer tool's statistics: one current worker per kind (label map, boxes).
/// Starting a new computation of a kind asks the older one of that kind to stop and makes its result stale; a
/// result reaches the GUI thread through a queued call on the receiver and is delivered only while it is the
/// latest of its kind (a generation count per kind, bumped by every start and by `invalidate`). The GUI thread never
/// waits for a worker except in `stopAll`.
class LabelStatisticsWorkers
{
public:
    enum Kind : int
    {
        LabelMap = 0,
        BoundingBoxes = 1
    };
    using Result = std::unique_ptr<std::unordered_map<int, Utils::Statistics>>;
    /// Runs on the worker; reports to the progress, which cancels its tasks once the worker is asked to stop.
    using Computation = std::function<Result(Progress* progress)>;
    /// Runs on the GUI thread with a current result; a null result is not delivered.
    using Delivery = std::function<void(Result)>;

    explicit LabelStatisticsWorkers(QObject* receiver) : m_receiver(receiver) {}
    /// Stops and waits for all workers.
    ~LabelStatisticsWorkers();

    void start(Kind kind, Computation computation, Delivery delivery);
    /// Makes every result still in flight stale (a new dataset, a deactivation).
    void invalidate();
    /// Asks every worker to stop and waits until all have ended, last first; results in flight become stale.
    void stopAll();
    /// Workers whose handles are kept (running or finished since the last start).
    std::size_t handleCount() const { return m_workers.size(); }

private:
    QObject* m_receiver;
    std::array<unsigned long long, 2> m_generation{};
    std::vector<std::unique_ptr<Threading::StoppableThread>> m_workers;
    std::array<Threading::StoppableThread*, 2> m_current{};
};

}    // namespace Ombrelix
