#include "sdk/ml/MachineLearningModel.h"

#include "sdk/core/Log.h"
#include "sdk/core/Progress.h"
#include "sdk/core/RegularFile.h"
#include "sdk/core/Resource.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/ml/Engine.h"
#include "sdk/ml/OnnxExternalData.h"

#include <QFile>
#include <QFileInfo>

#include <fmt/format.h>

#include <algorithm>

namespace Ombrelix::ML {
namespace {

constexpr char const* category = "ML";

using Created = std::pair<std::unique_ptr<MachineLearningModel>, Status>;

Created failed(std::string message) { return {nullptr, Status{std::move(message)}}; }

using ModelFileReader = std::function<Utils::Expected<ByteBuffer>(std::string const&)>;
/// Where the external data of a model file may be read from.
using ExternalDataPlace = std::function<ExternalDataReader(std::string const& modelFile)>;

std::string unreadableModelFile(std::string const& modelFile) { return "The model file '" + modelFile + "' cannot be read: "; }

Created build(ByteBufferView configText, ModelFileReader const& readModelFile, ExternalDataPlace const& externalDataOf,
              std::function<bool()> const& goOn = {})
{
    auto config = ModelConfig::parse(configText);
    if (!config)
        return failed(config.error());
    auto const* factory = getCppEngineFactory();
    if (!factory || !factory->offers(config->engine))
        return failed("The ML engine '" + config->engine + "' is not available");
    auto modelBytes = readModelFile(config->modelFile);
    if (!modelBytes)
        return failed(unreadableModelFile(config->modelFile) + modelBytes.error());
    if (config->engine == "onnx")
    {
        // OpenCV's ONNX reader does not read data kept outside the model file (it dies of a division by its size):
        // that data is read here, from where the model may keep it, or the model is refused.
        auto whole = withExternalDataRead(*modelBytes, externalDataOf(config->modelFile));
        if (!whole)
            return failed(whole.error());
        if (*whole)
            *modelBytes = std::move(**whole);
    }
    auto engine = factory->create(config->engine, *modelBytes, LoadWatch{config->modelFile, goOn});
    if (!engine)
        return failed(engine.error());
    return {std::make_unique<MachineLearningModel>(std::move(*config), std::move(*engine)), Status{}};
}

/// Only regular files: a FIFO or a device named in their place would block the read for good.
Utils::Expected<ByteBuffer> readFile(QString const& path)
{
    auto bytes = Filesystem::readRegularFile(QFile::encodeName(path).toStdString());
    if (!bytes)
        return Utils::makeUnexpected(bytes.error());
    return ByteBuffer(ByteBufferView(*bytes));
}

Tensor toTensor(MemImage const& image, ModelConfig const& config)
{
    auto const& descriptor = image.descriptor();
    Tensor tensor = Tensor::zeros(1, {image.width(), image.height(), image.slices()});
    for (std::size_t i = 0; i < tensor.values.size(); ++i)
        tensor.values[i] = float((descriptor.storageToOriginal(image.valueAsDouble(i)) + config.inputShift) * config.inputScale);
    return tensor;
}

}    // namespace

MachineLearningModel::MachineLearningModel(ModelConfig config, std::unique_ptr<Engine> engine) : m_config(std::move(config)), m_engine(std::move(engine)) {}

MachineLearningModel::~MachineLearningModel() = default;

std::unique_ptr<MachineLearningModel> MachineLearningModel::create(std::string name, PredictionOutput, std::function<bool()> const& goOn)
{
    auto configText = Resource::query(name);
    if (!configText)
    {
        Log::error(category, "No model configuration named '{}'", name);
        return nullptr;
    }
    auto created = build(*configText, [](std::string const& modelFile) -> Utils::Expected<ByteBuffer> {
        if (auto bytes = Resource::query(modelFile))
            return std::move(*bytes);
        return Utils::makeUnexpected(std::string("no resource holds it"));
    }, [](std::string const& modelFile) -> ExternalDataReader {
        return [modelFile](ExternalData const& data) -> Utils::Expected<ByteBuffer> {
            return Utils::makeUnexpected(fmt::format("{}its tensor '{}' keeps its data in '{}', but a model from a repository is one file", unreadableModelFile(modelFile),
                                                     data.tensor, data.location));
        };
    }, goOn);
    if (created.second.error)
        Log::error(category, "Could not create the model '{}': {}", name, *created.second.error);
    return std::move(created.first);
}

std::pair<std::unique_ptr<MachineLearningModel>, Status> MachineLearningModel::createWithStatus(std::string path, PredictionOutput)
{
    auto configText = readFile(QString::fromStdString(path));
    if (!configText)
        return failed("The model configuration '" + path + "' cannot be read: " + configText.error());
    QString const folder = QFileInfo(QString::fromStdString(path)).absolutePath();
    return build(*configText, [&](std::string const& modelFile) -> Utils::Expected<ByteBuffer> {
        // The model file is a plain name beside the configuration.
        if (modelFile.empty() || modelFile.find('/') != std::string::npos || modelFile.find('\\') != std::string::npos || modelFile == ".."
            || modelFile == ".")
            return Utils::makeUnexpected(std::string("it must be a file name beside the configuration"));
        return readFile(folder + "/" + QString::fromStdString(modelFile));
    }, [&folder](std::string const& modelFile) { return externalDataIn(QFile::encodeName(folder).toStdString(), unreadableModelFile(modelFile)); });
}

std::unique_ptr<SharedImageSet> MachineLearningModel::predict(SharedImageSet const& input)
{
    if (input.empty())
        return nullptr;
    for (int frame = 0; frame < input.size(); ++frame)
        if (input.mem(frame)->channels() != 1)
        {
            Log::error(category, "The model takes single-channel images");
            return nullptr;
        }

    auto result = std::make_unique<SharedImageSet>();
    for (int frame = 0; frame < input.size(); ++frame)
    {
        MemImage const& image = *input.mem(frame);
        std::array<int, 3> const volumeSize{image.width(), image.height(), image.slices()};
        Progress::Task task(m_progress, tileCount(volumeSize, m_config.patchSize), "Predicting...");
        Tensor const volume = toTensor(image, m_config);
        // Asked after each tile and, while the model process works, every tenth of a second: the progress shows, and
        // may cancel the prediction.
        auto const tilesDone = [&task](int done) {
            if (done > task.currentStep())
                task.setCurrentStep(done);
            else
                task.update();
            return !task.wasCanceled();
        };
        auto labels = m_engine->label(VolumeView{volume.values.data(), volume.size}, m_config.patchSize, tilesDone);
        if (!labels && task.wasCanceled())
            return nullptr;
        if (!labels)
        {
            Log::error(category, "Prediction failed: {}", labels.error());
            return nullptr;
        }
        ImageDescriptor descriptor(PixelType::UByte, image.dimensions(), 1);
        descriptor.setSpacing(image.descriptor().spacing(), image.descriptor().isMetric());
        auto labelMap = TypedImage<std::uint8_t>::adopt(descriptor, std::move(*labels), 0);
        if (!labelMap)
        {
            Log::error(category, "Prediction failed: the labels do not fit the image");
            return nullptr;
        }
        result->add(std::move(labelMap), input.matrix(frame));
    }
    return result;
}

}    // namespace Ombrelix::ML
