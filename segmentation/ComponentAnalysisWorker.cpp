/*
 * Runs each analysis on its own thread and hands the newest wanted outcome back under one mutex,
 * which guards the stamp, the outcome and the list of runs. `start` files a run, its thread ends
 * in `finish`, which stores the outcome and then emits, and `take` moves it out. Threads that are
 * done are joined at the next `start`, the rest in the destructor.
 */
#include "segmentation/ComponentAnalysisWorker.h"

#include <algorithm>
#include <new>

namespace Ombrelix {

ComponentAnalysisWorker::ComponentAnalysisWorker() = default;

ComponentAnalysisWorker::~ComponentAnalysisWorker()
{
    // Each analysis thread still reports to the worker: none may outlive it.
    std::vector<Run> runs;
    {
        // The list is moved out under the lock but joined without it, because `finish` needs the
        // mutex on every running thread; joining with it held would deadlock.
        std::lock_guard<std::mutex> const lock(m_mutex);
        runs = std::move(m_runs);
    }
    for (Run& run : runs)
        run.thread.join();
}

void ComponentAnalysisWorker::start(ConnectedComponents::AnalysisInput input, unsigned stamp)
{
    std::lock_guard<std::mutex> const lock(m_mutex);
    joinFinished();
    m_latest = stamp;
    m_wanted = true;
    m_outcome.reset();
    auto done = std::make_shared<bool>(false);
    m_runs.push_back({std::thread([this, input = std::move(input), stamp, done]() mutable {
                          Outcome outcome;
                          outcome.stamp = stamp;
                          try
                          {
                              outcome.result = ConnectedComponents::analyse(input);
                              outcome.result.count = std::max(0, outcome.result.count);
                          }
                          catch (std::bad_alloc const&)
                          {
                              outcome.error = "There is not enough memory to find the connected components of this frame.";
                          }
                          catch (std::exception const& error)
                          {
                              outcome.error = error.what();
                          }
                          input.image.reset();
                          finish(std::move(outcome), done);
                      }),
                      done});
}

void ComponentAnalysisWorker::finish(Outcome outcome, std::shared_ptr<bool> const& done)
{
    unsigned const stamp = outcome.stamp;
    {
        std::lock_guard<std::mutex> const lock(m_mutex);
        if (m_wanted && stamp == m_latest)
            m_outcome = std::move(outcome);
    }
    // Emitted with the mutex free, so a directly connected slot can call `take`. `done` is set
    // only afterwards: `start` joins done threads while holding the mutex, and a slot still
    // waiting for it would never return.
    emit finished(stamp);
    std::lock_guard<std::mutex> const lock(m_mutex);
    *done = true;
}

std::optional<ComponentAnalysisWorker::Outcome> ComponentAnalysisWorker::take(unsigned stamp)
{
    std::lock_guard<std::mutex> const lock(m_mutex);
    if (!m_outcome || m_outcome->stamp != stamp)
        return std::nullopt;
    std::optional<Outcome> taken = std::move(m_outcome);
    // A moved-from optional still holds a value, so it is cleared to make a second `take` return
    // nothing.
    m_outcome.reset();
    return taken;
}

void ComponentAnalysisWorker::discard()
{
    std::lock_guard<std::mutex> const lock(m_mutex);
    m_wanted = false;
    m_outcome.reset();
}

int ComponentAnalysisWorker::running() const
{
    std::lock_guard<std::mutex> const lock(m_mutex);
    return int(std::count_if(m_runs.begin(), m_runs.end(), [](Run const& run) { return !*run.done; }));
}

void ComponentAnalysisWorker::joinFinished()
{
    auto const finished = std::partition(m_runs.begin(), m_runs.end(), [](Run const& run) { return !*run.done; });
    for (auto it = finished; it != m_runs.end(); ++it)
        it->thread.join();
    m_runs.erase(finished, m_runs.end());
}

}    // namespace Ombrelix
