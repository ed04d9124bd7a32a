// The project's current data set: loading a dataset as the new one, installing, handing out and unloading it.
#include "model/Project.h"

#include "model/DataDescriptor.h"
#include "model/DataSet.h"
#include "sdk/core/Log.h"
#include "sdk/core/Progress.h"
#include "sdk/core/ScopeGuard.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace Ombrelix {

namespace {

/// Shows each task of a load as a task of its own in the caller's progress and notes whether any of them was
/// cancelled, there or by the load itself. Updates are taken on the loading thread only.
class CancelWatchingProgress : public Progress
{
public:
    explicit CancelWatchingProgress(Progress* outer) : m_outer(outer) {}

    bool interrupted() const { return m_interrupted; }

protected:
    void onTaskAdded(Task* task) override { m_tasks.push_back({task, std::make_unique<Task>(m_outer, task->steps(), task->text())}); }

    void onTaskUpdated(Task const* task) override
    {
        auto mirrored = findTask(task);
        if (mirrored != m_tasks.end())
        {
            Task& shown = *mirrored->shown;
            shown.setSteps(task->currentStep(), task->steps());
            if (shown.text() != task->text())
                shown.setText(task->text());
            if (shown.wasCanceled())
                mirrored->own->setWasCanceled(true);
        }
        m_interrupted = m_interrupted || task->wasCanceled();
    }

    bool onTaskRequestsThreadSafety(Task const*) override { return false; }

    void onTaskRemoved(Task const* task) override
    {
        auto mirrored = findTask(task);
        if (mirrored != m_tasks.end())
            m_tasks.erase(mirrored);
    }

private:
    struct MirroredTask
    {
        Task* own;
        std::unique_ptr<Task> shown;
    };

    std::vector<MirroredTask>::iterator findTask(Task const* task)
    {
        return std::find_if(m_tasks.begin(), m_tasks.end(), [task](MirroredTask const& entry) { return entry.own == task; });
    }

    Progress* m_outer;
    std::vector<MirroredTask> m_tasks;
    bool m_interrupted = false;
};

/// Whether a working layer differs from what is stored for it.
bool hasUnsavedEdits(DataSet const& dataSet)
{
    auto const edited = [](auto const& layer) { return layer->dataTimestamp() != layer->descriptorData()->fileTimestamp(); };
    return std::any_of(dataSet.pixelwiseLayers.begin(), dataSet.pixelwiseLayers.end(), edited) ||
           std::any_of(dataSet.geometricLayers.begin(), dataSet.geometricLayers.end(), edited);
}

}    // namespace

Utils::Expected<void> Project::saveCurrentDataSetEdits(Progress* progress)
{
    // The running save waits for the server in the window's event loop, and goes on writing into the data set (its
    // layers, their records, the label maps its request thread reads) once the answer is in.
    if (currentDataSet && currentDataSet->saving())
        return Utils::makeUnexpected(fmt::format("The dataset \"{}\" is still being saved: it stays open until the save has ended.",
                                                 currentDataSet->descriptor.name.toStdString()));
    if (!currentDataSet || !hasUnsavedEdits(*currentDataSet))
        return {};
    // Edits on a remote dataset that can no longer be saved (made read-only, the right to annotate taken away) are
    // not dropped unasked: the save offers to export them.
    if (!currentDataSet->isEditable() && !(type == Remote && currentDataSet->hasUnsavedLayerEdits()))
        return {};
    // A failed save asks the failure callback. Its Discard and Export let the edits go on the user's word; without a
    // callback nobody was asked, so the data set has to stay.
    std::optional<FailureAction> answer;
    FailureCallback const installed = m_failureCallback;
    if (installed)
        m_failureCallback = [&installed, &answer](std::string question) {
            auto reply = installed(std::move(question));
            answer = std::get<0>(reply);
            return reply;
        };
    Utils::ScopeGuard const restore([this, &installed] { m_failureCallback = installed; });
    auto const saved = currentDataSet->save(progress);
    if (saved || answer == Discard || answer == Export)
        return {};
    std::string const message =
        fmt::format("The changes to the dataset {} could not be saved, so it stays loaded: {}", currentDataSet->descriptor.name.toStdString(), saved.error());
    Log::error("", "{}", message);
    return Utils::makeUnexpected(message);
}

void Project::dropCurrentDataSet()
{
    if (!currentDataSet)
        return;
    // Destroyed on every way out, also when a slot throws.
    std::unique_ptr<DataSet> const dataSet = std::move(currentDataSet);
    dataSet->descriptor.setSelectedRelatedDataIndex(-1);
    dataSetAboutToBeUnloaded.emitSignal(*dataSet);
}

bool Project::unloadCurrentDataSet(Progress* progress)
{
    if (!currentDataSet || !saveCurrentDataSetEdits(progress))
        return false;
    dropCurrentDataSet();
    return true;
}

Utils::Expected<void> Project::setCurrentDataSet(std::unique_ptr<DataSet> dataSet)
{
    if (!dataSet)
        return {};
    if (auto saved = saveCurrentDataSetEdits(nullptr); !saved)
        return saved;
    dropCurrentDataSet();
    currentDataSet = std::move(dataSet);
    dataSetLoaded.emitSignal(*currentDataSet);
    return {};
}

std::unique_ptr<DataSet> Project::takeCurrentDataSet()
{
    if (!currentDataSet)
        return nullptr;
    std::unique_ptr<DataSet> dataSet = std::move(currentDataSet);
    dataSetAboutToBeUnloaded.emitSignal(*dataSet);
    dataSet->disconnectAll();
    return dataSet;
}

Utils::Expected<DataSet*> Project::loadDataSet(DataDescriptor& descriptor, Progress* progress)
{
    if (auto saved = saveCurrentDataSetEdits(progress); !saved)
        return Utils::makeUnexpected(saved.error());
    dropCurrentDataSet();

    CancelWatchingProgress watched(progress);
    dataSetAboutToBeLoaded.emitSignal(descriptor);
    auto loaded = DataSet::load(descriptor, &watched);
    // A step cancelled by the user ends the load with its own error: the cancel is what happened.
    if (!loaded)
        return Utils::makeUnexpected(watched.interrupted() ? std::string("INTERRUPTED") : loaded.error());
    std::unique_ptr<DataSet> dataSet = std::move(*loaded);
    if (watched.interrupted())
        return Utils::makeUnexpected(std::string("INTERRUPTED"));
    if (!dataSet)
        return Utils::makeUnexpected(fmt::format(
            "The selected dataset could not be loaded from <b>{}</b>.<br />Make sure that the file exists and is valid. If you have moved or renamed "
            "the file, please update <b>{}/project.xml</b> manually.",
            descriptor.absoluteDataSourcePath().string(), settings.path.toStdString()));
    if (!isDatasetCompatible(descriptor.imageMetadata))
    {
        // Never delete on open: the user decides through the project settings or the database screen.
        return Utils::makeUnexpected(fmt::format(
            "The dataset <b>{}</b> does not seem to be compatible with the current project settings.<br />It was not opened and stays in "
            "this project; change the accepted image kinds in the project settings or remove it from the database.",
            descriptor.absoluteDataSourcePath().string()));
    }
    currentDataSet = std::move(dataSet);
    dataSetLoaded.emitSignal(*currentDataSet);
    return currentDataSet.get();
}

}    // namespace Ombrelix
