#pragma once

#include "segmentation/ConnectedComponents.h"

#include <QObject>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Ombrelix {

/// Finds connected components off the GUI thread: each `start` runs one analysis on a thread of its own and emits
/// `finished` with the request's stamp when it is done (connect queued to handle it on the GUI thread). Only the
/// result of the latest request is kept; the owner takes it after `finished` and ignores stamps it no longer waits
/// for. Destroying the worker waits for the analyses still running.
class ComponentAnalysisWorker : public QObject
{
    Q_OBJECT

public:
    struct Outcome
    {
        unsigned stamp = 0;
        ConnectedComponents::AnalysisResult result;
        /// Why the analysis failed; empty on success.
        std::string error;
    };

    ComponentAnalysisWorker();
    ~ComponentAnalysisWorker() override;

    /// Starts analysing `input` (which the analysis owns) and supersedes every earlier request.
    void start(ConnectedComponents::AnalysisInput input, unsigned stamp);
    /// The outcome of the request with `stamp` once it finished, once; none for superseded or dropped requests.
    std::optional<Outcome> take(unsigned stamp);
    /// Drops the result of every request made so far.
    void discard();
    /// Analyses still running.
    int running() const;

signals:
    /// Emitted on the analysis thread.
    void finished(unsigned stamp);

private:
    struct Run
    {
        std::thread thread;
        std::shared_ptr<bool> done;
    };

    void finish(Outcome outcome, std::shared_ptr<bool> const& done);
    /// Joins the threads of analyses that finished. Call with the mutex held.
    void joinFinished();

    mutable std::mutex m_mutex;
    unsigned m_latest = 0;
    bool m_wanted = false;
    std::optional<Outcome> m_outcome;
    std::vector<Run> m_runs;
};

}    // namespace Ombrelix
