#include "sdk/ml/ModelProcess.h"

#include "sdk/core/Platform.h"
#include "sdk/ml/EngineModule.h"
#include "sdk/image/ImageSizeLimit.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>

#include <unistd.h>

namespace Ombrelix::ML {

namespace {

constexpr char const* loadJob = "model load";
constexpr char const* runJob = "model run";

std::atomic<std::uint64_t> g_loadingBase{std::uint64_t(1) << 30};
std::atomic<int> g_baseSeconds{120};

/// The most output classes a run may give back; a label map tells no more apart anyway.
constexpr int mostChannels = 4096;

/// Where the model executable lies: beside the ML library (build/bin), or in the bin folder beside its lib folder.
std::string modelExecutable()
{
    std::filesystem::path const folder = std::filesystem::path(Platform::libraryPath("OmbrelixSdkMl")).parent_path();
    for (auto const& candidate : {folder / "ombrelix-model", folder.parent_path() / "bin" / "ombrelix-model"})
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    return (folder / "ombrelix-model").string();
}

/// The network this model process holds: the one its last load gave.
std::unique_ptr<Engine>& heldEngine()
{
    static std::unique_ptr<Engine> engine;
    return engine;
}

/// Job "model load": the engine named by the arguments loads the model file given as input.
Utils::Expected<void> loadHere(WorkerTask& task)
{
    heldEngine().reset();
    EngineFactory const* modules = engineModules();
    if (!modules)
        return Utils::makeUnexpected(std::string("No ML engine is available in the model process"));
    auto engine = modules->create(task.arguments(), ByteBufferView(task.input().data(), task.input().size()));
    if (!engine)
        return Utils::makeUnexpected(engine.error());
    heldEngine() = std::move(*engine);
    return {};
}

/// Scores smaller than this come back in the answer, larger ones in a block. A block below the huge pages' threshold
/// would be fresh 4 KiB pages on both sides, each written through a fault of its own (tens of milliseconds for the
/// few MiB of a tile's scores on a busy machine), where the answer's bytes come from heap memory used again.
constexpr std::size_t largestScoresInAnswer = LargeMemory::hugePageThreshold;

/// Job "model run": the held network's scores for the input volume (channels and x, y, z sizes in the arguments, the
/// values as input), as the answer's channel count and the scores' bytes, in the answer or one block.
Utils::Expected<void> runHere(WorkerTask& task)
{
    if (!heldEngine())
        return Utils::makeUnexpected(std::string("No model is loaded in the model process"));
    WorkerMessageReader arguments(task.arguments());
    Tensor input;
    input.channels = arguments.get<std::int32_t>();
    for (int& size : input.size)
        size = arguments.get<std::int32_t>();
    std::size_t const count = std::size_t(std::max(input.channels, 0)) * input.voxelCount();
    if (task.input().size() != count * sizeof(float))
        return Utils::makeUnexpected(std::string("The model's input does not have its declared size"));
    auto const* values = reinterpret_cast<float const*>(task.input().data());
    input.values.assign(values, values + count);
    auto scores = heldEngine()->run(input);
    if (!scores)
        return Utils::makeUnexpected(scores.error());
    task.answer().put<std::int32_t>(scores->channels);
    std::size_t const bytes = scores->values.size() * sizeof(float);
    if (bytes < largestScoresInAnswer)
    {
        task.answer().putString(std::string_view(reinterpret_cast<char const*>(scores->values.data()), bytes));
        return {};
    }
    RawBuffer block = task.newBlock(bytes);
    std::memcpy(block.data(), scores->values.data(), bytes);
    task.addBlock(std::move(block));
    return {};
}

/// A network loaded in a model process of its own. The model file's bytes stay here in a sealed memory file, so that
/// a run after the process's death loads the model again.
class ProcessEngine final : public Engine
{
public:
    ProcessEngine(std::string engine, std::string name, RawBuffer model) : m_engine(std::move(engine)), m_name(std::move(name)), m_model(std::move(model)) {}

    Utils::Expected<void> load(std::function<bool()> const& goOn)
    {
        auto loaded = m_process.run(loadJob, m_name, m_engine, ModelLimits::forLoading(m_model.size()), watching(goOn), m_model.sharedDescriptor());
        m_loaded = bool(loaded);
        if (!loaded)
            return Utils::makeUnexpected(loaded.error());
        return {};
    }

    Utils::Expected<Tensor, std::string> run(Tensor const& input) override { return runWatched(input, {}); }

    Utils::Expected<Tensor, std::string> runWatched(Tensor const& input, std::function<bool()> const& goOn) override
    {
        if (!m_loaded || !m_process.running())
            if (auto loaded = load(goOn); !loaded)
                return Utils::makeUnexpected(loaded.error());
        std::size_t const bytes = input.values.size() * sizeof(float);
        if (input.channels < 1 || input.values.size() != std::size_t(input.channels) * input.voxelCount())
            return Utils::makeUnexpected(std::string("The model's input does not have its declared size"));
        // One memory file for the inputs of all runs of a size (the tiles of a prediction): making one costs more than
        // the copy into it. The model process copies the input out before the run answers.
        if (m_input.size() != bytes)
            m_input = RawBuffer::shared(bytes);
        std::memcpy(m_input.data(), input.values.data(), bytes);
        WorkerMessage arguments;
        arguments.put<std::int32_t>(input.channels);
        for (int size : input.size)
            arguments.put<std::int32_t>(size);
        auto answer = m_process.run(runJob, m_name, arguments.take(), ModelLimits::forRunning(bytes), watching(goOn), m_input.sharedDescriptor());
        if (!answer)
        {
            // A process that ended took the network with it.
            m_loaded = m_loaded && m_process.running();
            return Utils::makeUnexpected(answer.error());
        }
        try
        {
            WorkerMessageReader reading(answer->message);
            int const channels = reading.get<std::int32_t>();
            std::size_t const scoreBytes = std::size_t(std::max(channels, 0)) * input.voxelCount() * sizeof(float);
            bool const inAnswer = scoreBytes < largestScoresInAnswer;
            std::string const carried = inAnswer ? reading.getString() : std::string();
            std::size_t const given = inAnswer ? carried.size() : answer->blocks.size() == 1 ? answer->blocks.front().size() : 0;
            if (channels < 1 || channels > mostChannels || answer->blocks.size() != (inAnswer ? 0u : 1u) || given != scoreBytes)
                return Utils::makeUnexpected("'" + m_name + "' could not be run: the model process gave back scores of another size than the input's");
            Tensor scores = Tensor::zeros(channels, input.size);
            if (inAnswer)
                std::memcpy(scores.values.data(), carried.data(), scoreBytes);
            else
                std::memcpy(scores.values.data(), answer->blocks.front().map().data(), scoreBytes);
            return scores;
        }
        catch (std::exception const& e)
        {
            return Utils::makeUnexpected("'" + m_name + "' could not be run: " + e.what());
        }
    }

private:
    static std::function<bool(std::uint64_t)> watching(std::function<bool()> const& goOn)
    {
        if (!goOn)
            return {};
        return [goOn](std::uint64_t) { return goOn(); };
    }

    std::string m_engine;
    std::string m_name;
    RawBuffer m_model;
    RawBuffer m_input;
    WorkerProcess m_process{modelProgram()};
    bool m_loaded = false;
};

}    // namespace

WorkerLimits ModelLimits::forLoading(std::uint64_t modelBytes)
{
    int const extra = int(std::min<std::uint64_t>(modelBytes >> 24, 24 * 3600));
    WorkerLimits limits;
    limits.memoryBytes = std::min(g_loadingBase + 8 * modelBytes, ImageSizeLimit::maximumBytes());
    limits.cpuSeconds = 4 * g_baseSeconds + extra;
    limits.wallSeconds = g_baseSeconds + extra;
    return limits;
}

WorkerLimits ModelLimits::forRunning(std::uint64_t inputBytes)
{
    WorkerLimits limits;
    limits.memoryBytes = ImageSizeLimit::maximumBytes();
    limits.wallSeconds = 10 * g_baseSeconds + int(std::min<std::uint64_t>(inputBytes >> 20, 24 * 3600));
    return limits;
}

void ModelLimits::setBase(std::uint64_t loadingBytes, int seconds)
{
    g_loadingBase = loadingBytes;
    g_baseSeconds = seconds;
}

WorkerProgram const& modelProgram()
{
    // Never destroyed: threads that start workers in the background (the idle readers) may still use it while the
    // process ends.
    static WorkerProgram const& program = *new WorkerProgram{
        modelExecutable,
        {"LD_LIBRARY_PATH", "OMP_WAIT_POLICY", "OMP_NUM_THREADS"},
        {},
        "model process",
        [](std::string const& kind) {
            if (kind == loadJob)
                return WorkerProgram::Words{"loading it", "could not be loaded", "was not loaded"};
            return WorkerProgram::Words{"running it", "could not be run", "was not run"};
        },
        {},
        {},
        [](std::string const& kind, std::string const& arguments) {
            if (kind == loadJob)
                loadEngineModule(arguments);
        },
    };
    return program;
}

Utils::Expected<std::unique_ptr<Engine>, std::string> loadInModelProcess(std::string const& engine, ByteBufferView modelBytes, LoadWatch const& watch)
{
    RawBuffer model = RawBuffer::shared(modelBytes.size());
    std::memcpy(model.data(), modelBytes.data(), modelBytes.size());
    model.seal();
    auto loaded = std::make_unique<ProcessEngine>(engine, watch.name, std::move(model));
    if (auto done = loaded->load(watch.goOn); !done)
        return Utils::makeUnexpected(done.error());
    return std::unique_ptr<Engine>(std::move(loaded));
}

void addModelJobs()
{
    addWorkerJob(loadJob, loadHere);
    addWorkerJob(runJob, runHere);
}

}    // namespace Ombrelix::ML
