#include "sdk/plugin/ApplicationController.h"

#include "sdk/algorithm/FactoryRegistry.h"
#include "sdk/algorithm/FileLoader.h"
#include "sdk/core/Filesystem.h"
#include "sdk/plugin/AlgorithmControllers.h"
#include "sdk/view/GlPoint.h"

#include <algorithm>

namespace Ombrelix {

ApplicationController::ApplicationController() = default;

ApplicationController::~ApplicationController()
{
    while (!m_runs.empty())
        m_runs.pop_back();
}

void ApplicationController::selectData(DataList selection)
{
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
    if (auto* panel = dynamic_cast<DefaultAlgorithmController*>(run->controller.get()))
        panel->outputReady = [this](OwningDataList outputs) { addOutputs(std::move(outputs)); };
    if (run->controller)
        run->controller->init();
    m_history.push_back(run->name);
    m_runs.push_back(std::move(run));
    Run* added = m_runs.back().get();
    if (added->controller)
        showController(*added);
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
    if (!run->controller && !descriptor->io)
    {
        run->algorithm->compute();
        addOutputs(run->algorithm->takeOutput());
    }
    return run;
}

ApplicationController::Run* ApplicationController::adoptAlgorithm(std::string name, std::unique_ptr<Algorithm> algorithm)
{
    return algorithm ? addRun(std::move(name), std::move(algorithm)) : nullptr;
}

void ApplicationController::closeRun(Run const* run)
{
    auto found = std::find_if(m_runs.begin(), m_runs.end(), [&](auto const& held) { return held.get() == run; });
    if (found == m_runs.end())
        return;
    std::unique_ptr<Run> closing = std::move(*found);
    m_runs.erase(found);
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
    if (loaded.empty())
        return Utils::makeUnexpected("Cannot open " + path);
    addOutputs(std::move(loaded));
    return {};
}

Utils::Expected<void> ApplicationController::openWorkspace(std::string const& path, Workspace::Consent consent)
{
    Workspace workspace;
    if (Utils::Expected<void> loaded = workspace.loadFromFile(path); !loaded)
        return loaded;
    Utils::Expected<Workspace::Result> result = workspace.execute(std::move(consent));
    if (!result)
        return Utils::makeUnexpected(result.error());
    addOutputs(std::move(result->data));
    for (Workspace::Result::Annotation const& annotation : result->annotations)
    {
        auto point = std::make_unique<GlPoint>();
        point->setPosition(annotation.point.position);
        m_annotationModel.add(annotation.point.name, std::move(point), annotation.parent, annotation.point.frame);
    }
    for (Workspace::Result::Run& run : result->runs)
        if (!run.executed)
            adoptAlgorithm(run.key, std::move(run.algorithm));
    return {};
}

}    // namespace Ombrelix
