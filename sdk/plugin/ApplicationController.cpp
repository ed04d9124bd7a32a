/*
 * Ties together the data model, the selection, the annotations and the running algorithms of the
 * host. An algorithm enters through runAlgorithm() or adoptAlgorithm(), becomes a Run in addRun(),
 * and its outputs go into the data model before they are noted in the algorithm history. That
 * order matters, because an item gets its uid from the dataAdded signal and the history refers to
 * items by uid. Runs refer to data they do not own, so removing an item also closes the runs that
 * cannot outlive it.
 */
#include "sdk/plugin/ApplicationController.h"

#include "sdk/algorithm/FactoryRegistry.h"
#include "sdk/algorithm/FileLoader.h"
#include "sdk/core/Filesystem.h"
#include "sdk/plugin/AlgorithmControllers.h"
#include "sdk/view/GlPoint.h"

#include <algorithm>

namespace Ombrelix {

ApplicationController::ApplicationController()
{
    // The counter only rises, so a uid is not given twice: if "data0" is removed, the next item is
    // still "data1", and older history entries stay unambiguous.
    m_dataModel.dataAdded.connect([this](Data* data) { m_uids[data] = "data" + std::to_string(m_nextUid++); });
    // Plug-ins take items out of the model directly: the selection never keeps an item the model gave up.
    m_dataModel.dataRemoved.connect([this](Data const* data) {
        m_uids.erase(data);
        if (m_selection.remove(data))
            onSelectedDataChanged.emitSignal();
    });
}

ApplicationController::~ApplicationController()
{
    // Runs go newest first and before the members of this class are destroyed, so a panel or
    // algorithm being torn down still finds the models and the uid map whole.
    while (!m_runs.empty())
        m_runs.pop_back();
}

void ApplicationController::selectData(DataList selection)
{
    // contains() compares addresses only, so a stale pointer is dropped here without being read.
    DataList held;
    for (Data* item : selection.items())
        if (m_dataModel.contains(item))
            held.add(item);
    m_selection = std::move(held);
    onSelectedDataChanged.emitSignal();
}

ApplicationController::Run* ApplicationController::addRun(std::string name, std::unique_ptr<Algorithm> algorithm)
{
    auto run = std::make_unique<Run>();
    run->name = std::move(name);
    run->algorithm = std::move(algorithm);
    run->controller = FactoryRegistry::get().createAlgorithmController(run->algorithm.get());
    // Only panels derived from DefaultAlgorithmController have this callback; other panels are not
    // connected here. Capturing the raw algorithm pointer is sound because the run owns both
    // objects and destroys the panel first.
    if (auto* panel = dynamic_cast<DefaultAlgorithmController*>(run->controller.get()))
        panel->outputReady = [this, algorithm = run->algorithm.get()](OwningDataList outputs) {
            // The view is taken before the list is moved away. Its pointers stay valid, as
            // addOutputs() passes on the same objects, and by the time the history is written each
            // of them has a uid.
            DataList const added = outputs.dataListView();
            addOutputs(std::move(outputs));
            addToAlgorithmHistory(*algorithm, algorithm->factoryInfo().data(), added);
        };
    m_history.push_back(run->name);
    m_runs.push_back(std::move(run));
    // The list holds pointers to runs, so this address stays the same when the list grows; it
    // serves as the identity of the run until closeRun().
    Run* added = m_runs.back().get();
    if (added->controller)
    {
        // The frame comes first: a panel may ask for its decorator while it builds.
        showController(*added);
        added->controller->init();
    }
    return added;
}

Utils::Expected<ApplicationController::Run*> ApplicationController::runAlgorithm(std::string const& id)
{
    std::optional<AlgorithmFactory::Descriptor> descriptor = FactoryRegistry::get().algorithmDescriptor(id, true);
    if (!descriptor)
        return Utils::makeUnexpected("Unknown algorithm " + id);
    std::unique_ptr<Algorithm> algorithm = FactoryRegistry::get().instantiateAlgorithm(descriptor->id, m_selection);
    if (!algorithm)
        return Utils::makeUnexpected("The algorithm " + id + " does not accept the selected data");
    Run* run = addRun(AlgorithmFactory::displayName(descriptor->name), std::move(algorithm));
    // Without a panel there is no button to start the computation, so it happens here and follows
    // the same steps as the outputReady callback. An IO algorithm without a panel is kept as a run
    // but not computed.
    if (!run->controller && !descriptor->io)
    {
        run->algorithm->compute();
        OwningDataList outputs = run->algorithm->takeOutput();
        DataList const added = outputs.dataListView();
        addOutputs(std::move(outputs));
        addToAlgorithmHistory(*run->algorithm, run->algorithm->factoryInfo().data(), added);
    }
    return run;
}

ApplicationController::Run* ApplicationController::adoptAlgorithm(std::string name, std::unique_ptr<Algorithm> algorithm)
{
    return algorithm ? addRun(std::move(name), std::move(algorithm)) : nullptr;
}

void ApplicationController::recordAlgorithm(Algorithm const& algorithm, bool addToHistory, DataList const& outputs)
{
    if (!addToHistory)
        return;
    m_history.push_back(algorithm.factoryInfo().name());
    addToAlgorithmHistory(algorithm, algorithm.factoryInfo().data(), outputs);
}

std::string ApplicationController::uidOf(Data const* data) const
{
    auto found = m_uids.find(data);
    return found == m_uids.end() ? std::string() : found->second;
}

void ApplicationController::addToAlgorithmHistory(Algorithm const& algorithm, DataList const& inputs, DataList const& outputs)
{
    // The identifier becomes both the key and the algorithm id of the entry; without it the step
    // could not be named, so nothing is recorded.
    if (algorithm.factoryInfo().identifier().empty())
        return;
    Workspace::Entry entry;
    entry.key = algorithm.factoryInfo().identifier();
    entry.algorithmId = entry.key;
    algorithm.configuration(&entry.configuration);
    for (Data* input : inputs.items())
        entry.inputUids.push_back(uidOf(input));
    // For an input "data0" and an output "data1" named "Result", the entry gets inputUids
    // {"data0"}, outputUids {"data1"} and outputNames["data1"] = "Result".
    for (Data* output : outputs.items())
    {
        entry.outputUids.push_back(uidOf(output));
        entry.outputNames[entry.outputUids.back()] = output->name();
    }
    m_algorithmHistory.addEntry(std::move(entry));
}

void ApplicationController::closeRun(Run const* run)
{
    auto found = std::find_if(m_runs.begin(), m_runs.end(), [&](auto const& held) { return held.get() == run; });
    if (found == m_runs.end())
        return;
    // The run leaves the list before the hook and the destructors run, so a nested closeRun() for
    // it finds nothing and returns. The hook comes before the resets because it still needs the
    // panel.
    std::unique_ptr<Run> closing = std::move(*found);
    m_runs.erase(found);
    runClosing(*closing);
    closing->controller.reset();
    closing->algorithm.reset();
}

void ApplicationController::addOutputs(OwningDataList outputs)
{
    while (std::unique_ptr<Data> item = outputs.extractFirst())
        m_dataModel.add(std::move(item));
}

void ApplicationController::removeData(Data const* data)
{
    if (!m_dataModel.contains(data))
        return;
    // The runs to close are picked while the item still exists, since the algorithms are asked
    // about it. They are gathered in a separate list because closeRun() erases from m_runs, which
    // would break a loop over it.
    std::vector<Run const*> closing;
    for (auto const& run : m_runs)
        if (run->algorithm->factoryInfo().data().contains(data) && !run->algorithm->survivesDataDeletion(data))
            closing.push_back(run.get());
    m_selection.remove(data);
    m_annotationModel.removeAnnotationsOf(data);
    m_dataModel.remove(data).reset();
    for (Run const* run : closing)
        closeRun(run);
}

Utils::Expected<void> ApplicationController::openFile(std::string const& path)
{
    IO::FileLoader loader;
    OwningDataList loaded = loader.load(Filesystem::Path(path));
    // A reader may succeed without data: a script that ran.
    if (loader.status() != Algorithm::Success)
        return Utils::makeUnexpected("Cannot open " + path);
    addOutputs(std::move(loaded));
    return {};
}

Utils::Expected<void> ApplicationController::openWorkspace(std::string const& path, Workspace::Consent consent)
{
    Workspace workspace;
    // A failure to load or to execute returns before the models are touched, so a failed workspace
    // leaves no partial content behind.
    if (Utils::Expected<void> loaded = workspace.loadFromFile(path); !loaded)
        return loaded;
    Utils::Expected<Workspace::Result> result = workspace.execute(std::move(consent));
    if (!result)
        return Utils::makeUnexpected(result.error());
    // Data joins first, so that annotations are added when the items of the workspace are already
    // in the model.
    addOutputs(std::move(result->data));
    for (Workspace::Result::Annotation const& annotation : result->annotations)
    {
        auto point = std::make_unique<GlPoint>();
        point->setPosition(annotation.point.position);
        m_annotationModel.add(annotation.point.name, std::move(point), annotation.parent, annotation.point.frame);
    }
    // Only entries that were not executed become runs here, and adoptAlgorithm() gives them a
    // panel without computing them.
    for (Workspace::Result::Run& run : result->runs)
        if (!run.executed)
            adoptAlgorithm(run.key, std::move(run.algorithm));
    return {};
}

}    // namespace Ombrelix
