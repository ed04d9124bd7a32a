#include "sdk/ml/MachineLearningModel.h"

#include "sdk/core/Log.h"
#include "sdk/core/Progress.h"
#include "sdk/core/RegularFile.h"
#include "sdk/core/Resource.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/ml/Engine.h"
#include "sdk/ml/ModelProcess.h"
#include "sdk/ml/OnnxExternalData.h"
#include "sdk/ml/TorchArchive.h"

#include <QFile>
#include <QFileInfo>

#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <array>
#include <optional>

namespace Ombrelix::ML {
namespace {

constexpr char const* category = "ML";

using Created = std::pair<std::unique_ptr<MachineLearningModel>, Status>;

Created failed(std::string message) { return {nullptr, Status{std::move(message)}}; }

/// What the first bytes of a model file refuse at once, before the file is copied anywhere.
using StartCheck = std::function<Utils::Expected<void>(ByteBufferView head)>;
/// Where the model process takes the model file from, once its first bytes pass the check where they are read here;
/// the whole message when it is refused.
using ModelFileReader = std::function<Utils::Expected<ModelFile>(std::string const& modelFile, StartCheck const& startCheck)>;
/// Where the data an ONNX model keeps outside its file may be read from.
using OnnxDataPlace = std::function<OnnxData(std::string const& modelFile)>;

std::string unreadableModelFile(std::string const& modelFile) { return "The model file '" + modelFile + "' cannot be read: "; }

/// How many first bytes of a model file are looked at before it is copied.
constexpr std::size_t headBytes = 64;

StartCheck startCheckOf(std::string const& engine)
{
    return [engine](ByteBufferView head) -> Utils::Expected<void> {
        if (head.isEmpty())
            return Utils::makeUnexpected(std::string("The model file is empty"));
        if (engine == "torch")
            if (auto started = checkTorchArchiveStart(head); !started)
                return Utils::makeUnexpected("Not a TorchScript model: " + started.error());
        if (engine == "onnx")
            return checkOnnxStart(head);
        return {};
    };
}

/// The model file at `path` in a sealed memory file, its first bytes checked first: a file of any size costs this
/// process no more than a piece of it at a time, and one its first bytes refuse is not read further.
Utils::Expected<ModelFile> sealedCopy(std::string const& path, std::string const& modelFile, StartCheck const& startCheck)
{
    auto file = Filesystem::RegularFile::open(path);
    if (!file)
        return Utils::makeUnexpected(unreadableModelFile(modelFile) + file.error());
    std::array<char, headBytes> head{};
    ssize_t got;
    do
        got = ::pread(file->descriptor(), head.data(), head.size(), 0);
    while (got < 0 && errno == EINTR);
    if (got < 0)
        return Utils::makeUnexpected(unreadableModelFile(modelFile) + std::strerror(errno));
    if (auto started = startCheck(ByteBufferView(head.data(), std::size_t(got))); !started)
        return Utils::makeUnexpected(started.error());
    auto sealed = SealedModelFile::copyOf(file->descriptor());
    if (!sealed)
        return Utils::makeUnexpected(unreadableModelFile(modelFile) + sealed.error());
    return ModelFile(std::move(*sealed));
}

/// The configuration's model, loaded in the model process: this process reads no more of the model file than its first
/// bytes (and copies it into a memory file for the model process a piece at a time); the checks that take the whole
/// model (a TorchScript archive's directory, an ONNX model's protobuf and the data it keeps outside) are made there.
Created build(ByteBufferView configText, ModelFileReader const& readModelFile, OnnxDataPlace const& onnxDataOf, std::function<bool()> const& goOn = {})
{
    auto config = ModelConfig::parse(configText);
    if (!config)
        return failed(config.error());
    auto const* factory = getCppEngineFactory();
    if (!factory || !factory->offers(config->engine))
        return failed("The ML engine '" + config->engine + "' is not available");
    auto model = readModelFile(config->modelFile, startCheckOf(config->engine));
    if (!model)
        return failed(model.error());
    auto engine = loadInModelProcess(config->engine, std::move(*model), onnxDataOf(config->modelFile), LoadWatch{config->modelFile, goOn});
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

/// Why the labels of a prediction cannot be taken: classes beyond the `names` the configuration gives them, each with
/// its voxel count (label i+1 stands for the i-th name, so a label past them would be written as whatever value a
/// label map defines there, or dropped). Empty when every label is named.
std::optional<std::string> unnamedClasses(RawBuffer const& labels, std::size_t names)
{
    std::array<std::size_t, 256> counts{};
    auto const* values = reinterpret_cast<std::uint8_t const*>(labels.data());
    for (std::size_t i = 0; i < labels.size(); ++i)
        ++counts[values[i]];
    std::string found;
    for (std::size_t label = names + 1; label < counts.size(); ++label)
        if (counts[label] > 0)
            found += fmt::format("{}class {} at {} voxels", found.empty() ? "" : ", ", label, counts[label]);
    if (found.empty())
        return std::nullopt;
    return fmt::format("the model gave classes its configuration does not name (it names {}): {}", names, found);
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
    auto created = build(*configText, [](std::string const& modelFile, StartCheck const& startCheck) -> Utils::Expected<ModelFile> {
        auto bytes = Resource::query(modelFile);
        if (!bytes)
            return Utils::makeUnexpected(unreadableModelFile(modelFile) + "no resource holds it");
        if (auto started = startCheck(ByteBufferView(bytes->data(), std::min(bytes->size(), headBytes))); !started)
            return Utils::makeUnexpected(started.error());
        auto sealed = SealedModelFile::copyOf(*bytes);
        if (!sealed)
            return Utils::makeUnexpected(unreadableModelFile(modelFile) + sealed.error());
        return ModelFile(std::move(*sealed));
    }, [](std::string const&) { return OnnxData{OnnxData::Place::InTheFile, {}}; }, goOn);
    if (created.second.error)
        Log::error(category, "Could not create the model '{}': {}", name, *created.second.error);
    return std::move(created.first);
}

std::unique_ptr<MachineLearningModel> MachineLearningModel::createStored(std::string const& name, ByteBufferView configText, StoredModelFile model,
                                                                         std::function<bool()> const& goOn)
{
    // Whether the file is what its configuration names, and its first bytes, are the model process's to check: here
    // the file may be enciphered, and no byte of it is read.
    auto created = build(configText, [&model](std::string const&, StartCheck const&) -> Utils::Expected<ModelFile> { return ModelFile(std::move(model)); },
                         [](std::string const&) { return OnnxData{OnnxData::Place::InTheFile, {}}; }, goOn);
    if (created.second.error)
        Log::error(category, "Could not create the model '{}': {}", name, *created.second.error);
    return std::move(created.first);
}

std::pair<std::unique_ptr<MachineLearningModel>, Status> MachineLearningModel::createWithStatus(std::string path, PredictionOutput, std::function<bool()> const& goOn)
{
    auto configText = readFile(QString::fromStdString(path));
    if (!configText)
        return failed("The model configuration '" + path + "' cannot be read: " + configText.error());
    QString const folder = QFileInfo(QString::fromStdString(path)).absolutePath();
    return build(*configText, [&](std::string const& modelFile, StartCheck const& startCheck) -> Utils::Expected<ModelFile> {
        // The model file is a plain name beside the configuration.
        if (modelFile.empty() || modelFile.find('/') != std::string::npos || modelFile.find('\\') != std::string::npos || modelFile == ".."
            || modelFile == ".")
            return Utils::makeUnexpected(unreadableModelFile(modelFile) + "it must be a file name beside the configuration");
        return sealedCopy(QFile::encodeName(folder + "/" + QString::fromStdString(modelFile)).toStdString(), modelFile, startCheck);
    }, [&folder](std::string const&) { return OnnxData{OnnxData::Place::InFolder, QFile::encodeName(folder).toStdString()}; }, goOn);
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
        if (auto const unnamed = unnamedClasses(*labels, m_config.predictionNames().size()))
        {
            Log::error(category, "Prediction failed: {}", *unnamed);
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
