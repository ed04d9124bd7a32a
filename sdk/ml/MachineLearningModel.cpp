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

/// The tile of `size` at `origin`; voxels outside the volume are 0.
Tensor cutTile(Tensor const& volume, std::array<int, 3> origin, std::array<int, 3> size)
{
    Tensor tile = Tensor::zeros(1, size);
    int const width = std::min(size[0], volume.size[0] - origin[0]);
    for (int z = 0; z < size[2] && origin[2] + z < volume.size[2]; ++z)
        for (int y = 0; y < size[1] && origin[1] + y < volume.size[1]; ++y)
        {
            auto const* from = &volume.values[std::size_t(origin[0]) + std::size_t(volume.size[0]) * (std::size_t(origin[1] + y) + std::size_t(volume.size[1]) * std::size_t(origin[2] + z))];
            std::copy(from, from + width, &tile.values[std::size_t(size[0]) * (std::size_t(y) + std::size_t(size[1]) * std::size_t(z))]);
        }
    return tile;
}

/// Writes the labels of a tile's scores (the highest channel; for one channel, a positive score) into `labels`.
void writeLabels(Tensor const& scores, std::array<int, 3> origin, TypedImage<std::uint8_t>& labels)
{
    std::size_t const voxels = scores.voxelCount();
    for (int z = 0; z < scores.size[2] && origin[2] + z < labels.slices(); ++z)
        for (int y = 0; y < scores.size[1] && origin[1] + y < labels.height(); ++y)
            for (int x = 0; x < scores.size[0] && origin[0] + x < labels.width(); ++x)
            {
                std::size_t const voxel = std::size_t(x) + std::size_t(scores.size[0]) * (std::size_t(y) + std::size_t(scores.size[1]) * std::size_t(z));
                int best = 0;
                if (scores.channels == 1)
                    best = scores.values[voxel] > 0.0f ? 1 : 0;
                else
                    for (int c = 1; c < scores.channels; ++c)
                        if (scores.values[std::size_t(c) * voxels + voxel] > scores.values[std::size_t(best) * voxels + voxel])
                            best = c;
                labels.setValue(std::uint8_t(best), origin[0] + x, origin[1] + y, origin[2] + z);
            }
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
    std::vector<std::array<int, 3>> origins;
    for (int frame = 0; frame < input.size(); ++frame)
    {
        MemImage const& image = *input.mem(frame);
        std::array<int, 3> const volumeSize{image.width(), image.height(), image.slices()};
        std::array<int, 3> const tileSize = m_config.patchSize.value_or(volumeSize);
        origins.clear();
        for (int z = 0; z < volumeSize[2]; z += tileSize[2])
            for (int y = 0; y < volumeSize[1]; y += tileSize[1])
                for (int x = 0; x < volumeSize[0]; x += tileSize[0])
                    origins.push_back({x, y, z});

        Progress::Task task(m_progress, int(origins.size()), "Predicting...");
        Tensor const volume = toTensor(image, m_config);
        ImageDescriptor descriptor(PixelType::UByte, image.dimensions(), 1);
        descriptor.setSpacing(image.descriptor().spacing(), image.descriptor().isMetric());
        auto labels = std::make_unique<TypedImage<std::uint8_t>>(descriptor);
        for (auto const& origin : origins)
        {
            // Asked while the model process works: the progress shows, and may cancel the run.
            auto const goOn = [&task] {
                task.update();
                return !task.wasCanceled();
            };
            auto scores = m_config.patchSize ? m_engine->runWatched(cutTile(volume, origin, tileSize), goOn) : m_engine->runWatched(volume, goOn);
            if (!scores && task.wasCanceled())
                return nullptr;
            if (!scores)
            {
                Log::error(category, "Prediction failed: {}", scores.error());
                return nullptr;
            }
            if (scores->channels < 1 || scores->channels > 256)
            {
                Log::error(category, "Prediction failed: the model gives {} channels", scores->channels);
                return nullptr;
            }
            writeLabels(*scores, origin, *labels);
            task.incrementStep();
            if (task.wasCanceled())
                return nullptr;
        }
        result->add(std::move(labels), input.matrix(frame));
    }
    return result;
}

}    // namespace Ombrelix::ML
