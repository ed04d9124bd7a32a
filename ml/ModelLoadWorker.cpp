#include "ml/ModelLoadWorker.h"

#include "ml/ModelsManager.h"
#include "sdk/ml/MachineLearningModel.h"

namespace Ombrelix {

ModelLoadWorker::ModelLoadWorker() = default;

ModelLoadWorker::~ModelLoadWorker() = default;

void ModelLoadWorker::loadModel(std::string const& recordJson, std::uint64_t generation)
{
    Utils::Expected<Model> model = Utils::makeUnexpected(std::string("Could not load model"));
    try
    {
        ModelsManager::ModelInfo const record = ModelsManager::ModelInfo::fromJson(recordJson);
        if (Model created = ModelsManager::createModel(record))
            model = std::move(created);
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

std::optional<ModelLoadWorker::Loaded> ModelLoadWorker::takeModel()
{
    std::lock_guard<std::mutex> const lock(m_mutex);
    std::optional<Loaded> taken = std::move(m_result);
    m_result.reset();
    return taken;
}

}    // namespace Ombrelix
