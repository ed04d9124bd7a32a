// ML prediction through both engines against the same network in python3-torch (torch_predict.py), model creation,
// a prediction and a model's first load through the model process against the same in this process, SHA-256 of
// 200 MB against sha256sum, and the memory this process takes while a 1 GiB model of the store (enciphered) loads.
#include "ReferenceScript.h"

#include "bench/ComparisonTable.h"
#include "sdk/core/Hashing.h"
#include "sdk/core/ProcessStatus.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/ml/Engine.h"
#include "sdk/ml/MachineLearningModel.h"
#include "sdk/ml/ModelProcess.h"
#include "tests/support/ResidentMemory.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <random>

#include <unistd.h>

using namespace Ombrelix;

namespace {

/// The toy models and their configurations, made once.
struct Models
{
    QTemporaryDir dir;
    bool made = false;

    Models()
    {
        std::string const script = BenchReference::scriptBeside(__FILE__, "../tests/sdk/ml/make_toy_models.py");
        made = std::system(("/usr/bin/python3 " + BenchReference::shellQuoted(script) + " " + BenchReference::shellQuoted(dir.path().toStdString())).c_str()) == 0;
        write("torch.yaml", "Engine: torch\nModelFile: toy.pt\nNames:\n  Prediction: [a, b]\n");
        write("onnx.yaml", "Engine: onnx\nModelFile: toy.onnx\nPatchSize: [64, 64, 64]\nNames:\n  Prediction: [a, b]\n");
    }
    void write(QString const& name, QByteArray const& text)
    {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::WriteOnly))
            file.write(text);
    }
    std::string config(std::string const& engine) const { return dir.filePath(QString::fromStdString(engine + ".yaml")).toStdString(); }

    static Models const& get()
    {
        static Models const models;
        return models;
    }
};

std::unique_ptr<SharedImageSet> randomVolume(int x, int y, int z)
{
    auto image = std::make_unique<TypedImage<float>>(Eigen::Vector3i(x, y, z));
    std::mt19937 random(5);
    std::normal_distribution<float> normal;
    for (std::size_t i = 0; i < image->elementCount(); ++i)
        (*image)[i] = normal(random);
    return std::make_unique<SharedImageSet>(std::move(image));
}

void predict(benchmark::State& state, std::string const& engine)
{
    auto const& models = Models::get();
    if (!models.made)
        return state.SkipWithError("the toy models could not be made");
    auto [model, status] = ML::MachineLearningModel::createWithStatus(models.config(engine), ML::PredictionOutput::Segmentation);
    if (!model)
        return state.SkipWithError(status.error->c_str());
    int const x = int(state.range(0)), y = int(state.range(1)), z = int(state.range(2));
    auto volume = randomVolume(x, y, z);
    QElapsedTimer ours;
    ours.start();
    for (auto _ : state)
        benchmark::DoNotOptimize(model->predict(*volume));
    double const oursSeconds = double(ours.nsecsElapsed()) / 1e9 / double(state.iterations());
    double const reference = BenchReference::pythonSeconds(
        {BenchReference::scriptBeside(__FILE__, "torch_predict.py"), std::to_string(x), std::to_string(y), std::to_string(z), "3"}, 0.0);
    state.counters["python_torch_s"] = reference;
    state.counters["ratio_to_python"] = benchmark::Counter(reference, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    BenchComparison::row("predict " + std::to_string(x) + " x " + std::to_string(y) + " x " + std::to_string(z) + " through " + engine,
                         "the same network in python3-torch", oursSeconds, reference);
}

/// The torch model of `config` loaded in this process, as models were before the model process.
std::unique_ptr<ML::MachineLearningModel> inThisProcess(QString const& folder, char const* config)
{
    QFile configFile(folder + "/" + config), modelFile(folder + "/toy.pt");
    if (!configFile.open(QIODevice::ReadOnly) || !modelFile.open(QIODevice::ReadOnly))
        return nullptr;
    QByteArray const configText = configFile.readAll(), modelBytes = modelFile.readAll();
    auto parsed = ML::ModelConfig::parse(ByteBufferView(configText.constData(), std::size_t(configText.size())));
    auto engine = ML::engineModules()->create("torch", ByteBufferView(modelBytes.constData(), std::size_t(modelBytes.size())));
    if (!parsed || !engine)
        return nullptr;
    return std::make_unique<ML::MachineLearningModel>(std::move(*parsed), std::move(*engine));
}

/// A CT segmentation of 256 x 256 x 128 in tiles of 64^3 (the way large networks run) through the model process,
/// against the same in this process; alternately, so that both see the same load.
void predictThroughTheModelProcess(benchmark::State& state)
{
    auto const& models = Models::get();
    if (!models.made)
        return state.SkipWithError("the toy models could not be made");
    const_cast<Models&>(models).write("tiled.yaml", "Engine: torch\nModelFile: toy.pt\nPatchSize: [64, 64, 64]\nNames:\n  Prediction: [a, b]\n");
    auto [throughProcess, status] = ML::MachineLearningModel::createWithStatus(models.config("tiled"), ML::PredictionOutput::Segmentation);
    auto inProcess = inThisProcess(models.dir.path(), "tiled.yaml");
    if (!throughProcess || !inProcess)
        return state.SkipWithError("the model could not be created");
    auto volume = randomVolume(256, 256, 128);
    double oursSeconds = 0.0, referenceSeconds = 0.0;
    for (auto _ : state)
    {
        QElapsedTimer timer;
        timer.start();
        benchmark::DoNotOptimize(throughProcess->predict(*volume));
        oursSeconds += double(timer.nsecsElapsed()) / 1e9;
        timer.restart();
        benchmark::DoNotOptimize(inProcess->predict(*volume));
        referenceSeconds += double(timer.nsecsElapsed()) / 1e9;
    }
    oursSeconds /= double(state.iterations());
    referenceSeconds /= double(state.iterations());
    state.counters["in_process_s"] = referenceSeconds;
    state.counters["ratio_to_in_process"] = oursSeconds / referenceSeconds;
    BenchComparison::row("CT segmentation 256 x 256 x 128 (torch, 64^3 tiles) through the model process", "the same in this process", oursSeconds,
                         referenceSeconds);
}

/// A model's first load: through the model process (a new process each time: its start, libtorch and the model),
/// against the first load in this process (libtorch and the model), measured once before anything else loads libtorch.
void firstLoad(benchmark::State& state)
{
    auto const& models = Models::get();
    if (!models.made)
        return state.SkipWithError("the toy models could not be made");
    QElapsedTimer timer;
    timer.start();
    bool const loadedHere = inThisProcess(models.dir.path(), "torch.yaml") != nullptr;
    double const referenceSeconds = double(timer.nsecsElapsed()) / 1e9;
    if (!loadedHere)
        return state.SkipWithError("the model could not be loaded in this process");
    timer.restart();
    for (auto _ : state)
        benchmark::DoNotOptimize(ML::MachineLearningModel::createWithStatus(models.config("torch"), ML::PredictionOutput::Segmentation));
    double const oursSeconds = double(timer.nsecsElapsed()) / 1e9 / double(state.iterations());
    state.counters["first_in_process_s"] = referenceSeconds;
    BenchComparison::row("a torch model's load through a new model process", "its first load in this process", oursSeconds, referenceSeconds);
}

void createModel(benchmark::State& state, std::string const& engine)
{
    auto const& models = Models::get();
    if (!models.made)
        return state.SkipWithError("the toy models could not be made");
    for (auto _ : state)
        benchmark::DoNotOptimize(ML::MachineLearningModel::createWithStatus(models.config(engine), ML::PredictionOutput::Segmentation));
}

void sha256(benchmark::State& state)
{
    QTemporaryDir dir;
    QByteArray bytes(200 << 20, '\0');
    std::mt19937 random(9);
    for (auto& byte : bytes)
        byte = char(random());
    QString const path = dir.filePath("200MB.bin");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return state.SkipWithError("cannot write the 200 MB file");
    file.close();
    QElapsedTimer timer;
    timer.start();
    for (auto _ : state)
        benchmark::DoNotOptimize(Hashing::sha256Hex(ByteBufferView(bytes.constData(), std::size_t(bytes.size()))));
    double const oursSeconds = double(timer.nsecsElapsed()) / 1e9 / double(state.iterations());
    timer.restart();
    int const exit = std::system(("sha256sum " + BenchReference::shellQuoted(path.toStdString()) + " > /dev/null").c_str());
    double const reference = exit == 0 ? double(timer.nsecsElapsed()) / 1e9 : 0.0;
    state.counters["sha256sum_s"] = reference;
    state.counters["ratio_to_sha256sum"] = benchmark::Counter(reference, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    BenchComparison::row("SHA-256 of 200 MB", "sha256sum", oursSeconds, reference);
}

/// The growth of this process's peak resident memory while a model of the store, a 1 GiB file (sparse) enciphered with
/// the store key, is created: the model process reads the whole file and opens its box under the key, which refuses
/// it (a sparse file is no box); this process holds none of it. The budget is 100 MB.
void storeModelMemory(benchmark::State& state)
{
    QTemporaryDir dir;
    QString const path = dir.filePath("large.pt");
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || ::ftruncate(file.handle(), off_t(1) << 30) != 0)
            return state.SkipWithError("cannot make the 1 GiB file");
    }
    QByteArray const config("Engine: torch\nModelFile: large.pt\nNames:\n  Prediction: [a]\n");
    std::uint64_t growth = 0;
    for (auto _ : state)
    {
        if (!TestSupport::resetResidentPeak())
            return state.SkipWithError("the kernel does not let the peak resident memory be reset");
        std::uint64_t const before = Platform::processStatusBytes("VmHWM");
        ML::StoredModelFile const model{path.toStdString(), {}, std::array<std::uint8_t, 32>{}};
        benchmark::DoNotOptimize(ML::MachineLearningModel::createStored("large.yaml", ByteBufferView(config.constData(), std::size_t(config.size())), model));
        growth = std::max(growth, Platform::processStatusBytes("VmHWM") - std::min(before, Platform::processStatusBytes("VmHWM")));
    }
    state.counters["peak_growth_MB"] = double(growth) / 1e6;
    BenchComparison::row("a 1 GiB enciphered store model's load: this process's peak resident memory over its start (MB)", "the budget (100 MB)",
                         double(growth) / 1e6, 100);
}

}    // namespace

// First: the reference is the first load of libtorch in this process.
BENCHMARK(firstLoad)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(predictThroughTheModelProcess)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK_CAPTURE(predict, torch, std::string("torch"))->Args({64, 64, 64})->Args({256, 256, 128})->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(predict, onnx, std::string("onnx"))->Args({64, 64, 64})->Args({256, 256, 128})->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(createModel, torch, std::string("torch"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(createModel, onnx, std::string("onnx"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(sha256)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(storeModelMemory)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

BENCHMARK_MAIN();
