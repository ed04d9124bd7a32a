// ML prediction through both engines against the same network in python3-torch (torch_predict.py), model creation,
// and SHA-256 of 200 MB against sha256sum.
#include "ReferenceScript.h"

#include "bench/ComparisonTable.h"
#include "sdk/core/Hashing.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/ml/MachineLearningModel.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <random>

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

}    // namespace

BENCHMARK_CAPTURE(predict, torch, std::string("torch"))->Args({64, 64, 64})->Args({256, 256, 128})->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(predict, onnx, std::string("onnx"))->Args({64, 64, 64})->Args({256, 256, 128})->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(createModel, torch, std::string("torch"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(createModel, onnx, std::string("onnx"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(sha256)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

BENCHMARK_MAIN();
