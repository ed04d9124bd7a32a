#pragma once

#include "sdk/core/Expected.h"
#include "sdk/core/Signal.h"
#include "sdk/image/DataList.h"
#include "sdk/plugin/AnnotationModel.h"
#include "sdk/plugin/DataModel.h"
#include "sdk/plugin/Workspace.h"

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

    /// "<display name>" per run, in order.
    std::vector<std::string> const& history() const { return m_history; }

protected:
    /// A run got a panel: the window docks it.
    virtual void showController(Run& run) {}

private:
    Run* addRun(std::string name, std::unique_ptr<Algorithm> algorithm);

    DataModel m_dataModel;
    AnnotationModel m_annotationModel;
    DataList m_selection;
    std::vector<std::unique_ptr<Run>> m_runs;
    std::vector<std::string> m_history;
};

}    // namespace Ombrelix
