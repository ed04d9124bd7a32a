#pragma once

#include "sdk/core/Expected.h"
#include "sdk/core/Signal.h"
#include "sdk/image/DataList.h"
#include "sdk/plugin/AnnotationModel.h"
#include "sdk/plugin/DataModel.h"
#include "sdk/plugin/Workspace.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Ombrelix {

class Algorithm;
class AlgorithmController;

/// The host's application logic as plug-ins receive it: the data it holds, the selection, the annotations, the
/// algorithms that run with their panels and the history of runs. The main window shows it; tests drive it.
class ApplicationController
{
public:
    /// One algorithm made by the host, with its panel when it has one.
    struct Run
    {
        std::string name;
        std::unique_ptr<Algorithm> algorithm;
        std::unique_ptr<AlgorithmController> controller;    // declared last: destroyed before the algorithm
    };

    ApplicationController();
    virtual ~ApplicationController();
    ApplicationController(ApplicationController const&) = delete;
    ApplicationController& operator=(ApplicationController const&) = delete;

    DataModel& dataModel() { return m_dataModel; }
    AnnotationModel& annotationModel() { return m_annotationModel; }

    DataList const& selectedData() const { return m_selection; }
    /// Selects data of the model (items it does not hold are dropped) and emits `onSelectedDataChanged`.
    void selectData(DataList selection);
    SignalImpl<false> onSelectedDataChanged;

    /// Makes the algorithm `id` on the selection. With a panel, the panel is shown; without one, an algorithm that
    /// is not an IO algorithm computes at once and its outputs go to the data model. A history entry is added.
    /// Fails naming the id when it is unknown or does not accept the selection.
    Utils::Expected<Run*> runAlgorithm(std::string const& id);
    /// Takes an algorithm made elsewhere (a workspace) with its panel.
    Run* adoptAlgorithm(std::string name, std::unique_ptr<Algorithm> algorithm);
    /// Destroys the panel, then the algorithm.
    void closeRun(Run const* run);
    std::vector<std::unique_ptr<Run>> const& runs() const { return m_runs; }

    /// Moves outputs of an algorithm into the data model.
    void addOutputs(OwningDataList outputs);
    /// Removes and destroys a data item; then closes the algorithms that were made on it, except those that
    /// survive its deletion.
    void removeData(Data const* data);

    /// Opens a file with the registered readers; its data goes to the data model.
    Utils::Expected<void> openFile(std::string const& path);
    /// Runs a workspace file: its data and algorithms join the host, its point annotations the annotation model.
    /// `consent` is asked before an entry that runs code.
    Utils::Expected<void> openWorkspace(std::string const& path, Workspace::Consent consent);

    /// Takes note of an algorithm that a plug-in ran on its own (a reader whose `outputs` it added to the data
    /// model): with `addToHistory` it joins the history and the algorithm history. The caller keeps the algorithm.
    void recordAlgorithm(Algorithm const& algorithm, bool addToHistory, DataList const& outputs = {});

    /// The uid under which the algorithm history and saved workspaces name a data item ("data<n>", given when the
    /// item joins the model); empty for an item the model never held.
    std::string uidOf(Data const* data) const;
    /// What was done in the host, replayable: every algorithm computed with its configuration, inputs and outputs.
    Workspace const& algorithmHistory() const { return m_algorithmHistory; }

    /// Shows a panel that the caller owns (and destroys) beside the host's own panels, in a frame that becomes the
    /// panel's decorator: show it before the panel's `init()`. With `closed`, the frame offers to close the panel
    /// and calls `closed` (after the click has been handled) for the caller to take the panel away.
    virtual void showPanel(AlgorithmController& panel, std::string const& title, std::function<void()> closed = {}) {}
    /// Takes a panel shown by `showPanel` away again without destroying it; nothing for a panel not shown.
    virtual void removePanel(AlgorithmController& panel) {}

    /// "<display name>" per run, in order.
    std::vector<std::string> const& history() const { return m_history; }

protected:
    /// A run got a panel, not yet initialised: the window docks it in a frame that becomes its decorator.
    virtual void showController(Run& run) {}
    /// A run is about to close (its panel and algorithm are still whole): the window takes its panel away.
    virtual void runClosing(Run const& run) {}

private:
    Run* addRun(std::string name, std::unique_ptr<Algorithm> algorithm);
    void addToAlgorithmHistory(Algorithm const& algorithm, DataList const& inputs, DataList const& outputs);

    DataModel m_dataModel;
    AnnotationModel m_annotationModel;
    DataList m_selection;
    std::vector<std::unique_ptr<Run>> m_runs;
    std::vector<std::string> m_history;
    Workspace m_algorithmHistory;
    std::map<Data const*, std::string> m_uids;
    int m_nextUid = 0;
};

}    // namespace Ombrelix
