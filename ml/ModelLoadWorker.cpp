/*
 * Carries out one model load at a time, keeps its outcome in a mutex-guarded slot and then
 * signals, so that the receiver can fetch it with takeModel. The stop mark is an atomic outside
 * that mutex, so another thread can raise it while loadModel is busy.
 */
#include "ml/ModelLoadWorker.h"

#include "ml/ModelsManager.h"
#include "sdk/ml/MachineLearningModel.h"

namespace Ombrelix {

ModelLoadWorker::ModelLoadWorker() = default;

ModelLoadWorker::~ModelLoadWorker() = default;

void ModelLoadWorker::loadModel(std::string const& recordJson, std::uint64_t generation)
{
    Utils::Expected<Model> model = Utils::makeUnexpected(std::string("Could not load model"));
    auto const goOn = [this, generation] { return generation > m_stoppedUpTo; };
    try
    {
        ModelsManager::ModelInfo const record = ModelsManager::ModelInfo::fromJson(recordJson);
        if (Model created = goOn() ? ModelsManager::createModel(record, goOn) : nullptr)
            model = std::move(created);
        else if (!goOn())
            model = Utils::makeUnexpected(std::string("Loading the model was canceled."));
        else
            model = Utils::makeUnexpected("Could not load model " + record.configName);
    }
    catch (std::exception const& e)
    {
        model = Utils::makeUnexpected("Could not load model: " + std::string(e.what()));
    }
    {
        std::lock_guard<std::mutex> const lock(m_mutex);
        m_result = Loaded{generation, std::move(model)};
    }
    emit modelLoaded();
}

void ModelLoadWorker::stopLoadsUpTo(std::uint64_t generation)
{
    std::uint64_t stopped = m_stoppedUpTo;
    // The mark only rises: with it at 5, a late call for 3 changes nothing. A failed exchange
    // reloads `stopped`, so a higher mark set meanwhile ends the loop.
    while (stopped < generation && !m_stoppedUpTo.compare_exchange_weak(stopped, generation))
    {
    }
}

std::optional<ModelLoadWorker::Loaded> ModelLoadWorker::takeModel()
{
    std::lock_guard<std::mutex> const lock(m_mutex);
    std::optional<Loaded> taken = std::move(m_result);
    // A moved-from optional still counts as filled; without the reset a second call would return
    // an emptied result.
    m_result.reset();
    return taken;
}

}    // namespace Ombrelix
