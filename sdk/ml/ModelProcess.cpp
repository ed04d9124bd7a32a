#include "sdk/ml/ModelProcess.h"

#include "sdk/core/Cryptography.h"
#include "sdk/core/Hashing.h"
#include "sdk/core/Platform.h"
#include "sdk/core/RegularFile.h"
#include "sdk/ml/EngineModule.h"
#include "sdk/ml/OnnxExternalData.h"
#include "sdk/image/ImageSizeLimit.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/mman.h>
#include <unistd.h>

namespace Ombrelix::ML {

namespace {

constexpr char const* dataJob = "model data";
constexpr char const* loadJob = "model load";
constexpr char const* runJob = "model run";
constexpr char const* labelJob = "model labels";
/// A run's refusal in a process that holds no network: a new one, which took the job when the one before ended.
constexpr char const* notLoaded = "No model is loaded in the model process";

std::atomic<std::uint64_t> g_loadingBase{std::uint64_t(1) << 30};
std::atomic<int> g_baseSeconds{120};

/// The most output classes a run may give back; a label map tells no more apart anyway.
constexpr int mostChannels = 4096;

/// The folder of the ML library, where the engine modules lie too.
std::filesystem::path mlLibraryFolder() { return std::filesystem::path(Platform::libraryPath("OmbrelixSdkMl")).parent_path(); }

/// Where the model executable lies: beside the ML library (build/bin), or in the bin folder beside its lib folder.
std::string modelExecutable()
{
    std::filesystem::path const folder = mlLibraryFolder();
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

void putOnnxData(WorkerMessage& arguments, OnnxData const& data)
{
    arguments.put<std::uint8_t>(std::uint8_t(data.place)).putString(data.folder);
}

OnnxData takeOnnxData(WorkerMessageReader& arguments)
{
    OnnxData data;
    auto const place = arguments.get<std::uint8_t>();
    if (place > std::uint8_t(OnnxData::Place::InFolder))
        throw std::runtime_error("the model's data lies in no place the model process knows");
    data.place = OnnxData::Place(place);
    data.folder = arguments.getString();
    return data;
}

/// Where the model process reads the external data of the ONNX model `modelFile` (or only checks that it could).
ExternalDataReader onnxDataReader(std::string const& modelFile, OnnxData const& data, bool readData)
{
    std::string prefix = "The model file '" + modelFile + "' cannot be read: ";
    if (data.place == OnnxData::Place::InFolder)
        return externalDataIn(data.folder, std::move(prefix), readData);
    return [prefix = std::move(prefix)](ExternalData const& external) -> Utils::Expected<ByteBuffer> {
        return Utils::makeUnexpected(
            fmt::format("{}its tensor '{}' keeps its data in '{}', but a model from a repository is one file", prefix, external.tensor, external.location));
    };
}

ByteBufferView inputBytes(WorkerTask const& task) { return ByteBufferView(task.input().data(), task.input().size()); }

/// Whether the model comes from the store's file (its path, digest and key follow) rather than in the job's input.
void putStoredFile(WorkerMessage& arguments, StoredModelFile const* stored)
{
    arguments.put<bool>(stored != nullptr);
    if (stored)
        arguments.putString(stored->path).putString(stored->sha256).put(stored->key);
}

/// The bytes of the model a job loads or walks, and what holds them.
struct ModelBytes
{
    ByteBufferView view;
    ByteBuffer stored;
    std::optional<ByteBuffer> deciphered;
};

/// The whole regular file at `path`, read into a buffer of its size (a model file may take gigabytes: no buffer
/// grows and is copied on the way).
Utils::Expected<ByteBuffer> readWholeFile(std::string const& path)
{
    auto file = Filesystem::RegularFile::open(path);
    if (!file)
        return Utils::makeUnexpected(file.error());
    struct stat status = {};
    if (::fstat(file->descriptor(), &status) != 0)
        return Utils::makeUnexpected(std::string(std::strerror(errno)));
    ByteBuffer bytes(std::size_t(status.st_size));
    for (std::size_t at = 0; at < bytes.size();)
    {
        ssize_t const got = ::pread(file->descriptor(), bytes.data() + at, bytes.size() - at, off_t(at));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return Utils::makeUnexpected(std::string(std::strerror(errno)));
        if (got == 0)
            return Utils::makeUnexpected(std::string("it grew shorter while it was read"));
        at += std::size_t(got);
    }
    return bytes;
}

/// The model of the job: its input, or the store's file its arguments name, read here whole, checked against the
/// digest the store lists and deciphered with the store key the job carries.
Utils::Expected<void> takeModelBytes(WorkerTask const& task, WorkerMessageReader& arguments, ModelBytes& bytes)
{
    if (!arguments.get<bool>())
    {
        bytes.view = inputBytes(task);
        return {};
    }
    std::string const path = arguments.getString();
    std::string const sha256 = arguments.getString();
    auto const key = arguments.get<std::optional<Cryptography::SecretBox::Key>>();
    std::string const unreadable = "The model file '" + task.path() + "' cannot be read: ";
    auto stored = readWholeFile(path);
    if (!stored)
        return Utils::makeUnexpected(unreadable + stored.error());
    bytes.stored = std::move(*stored);
    bytes.view = ByteBufferView(bytes.stored.data(), bytes.stored.size());
    if (!sha256.empty() && Hashing::sha256Hex(bytes.view) != sha256)
        return Utils::makeUnexpected(unreadable + "it is not the file the model store lists (its SHA-256 differs)");
    if (!key)
        return {};
    bytes.deciphered = Cryptography::SecretBox::open(bytes.view, *key);
    // Only one copy of the model at a time beside what the engine makes of it.
    bytes.stored = ByteBuffer();
    if (!bytes.deciphered)
        return Utils::makeUnexpected(unreadable + "it does not decipher with the model store's key");
    bytes.view = ByteBufferView(bytes.deciphered->data(), bytes.deciphered->size());
    return {};
}

/// Job "model data": the ONNX model given as input walked for the data it keeps outside its file (the place in the
/// arguments), checked there but not read; answers how many bytes that data takes, which its load may take besides.
Utils::Expected<void> sizeDataHere(WorkerTask& task)
{
    WorkerMessageReader arguments(task.arguments());
    OnnxData const data = takeOnnxData(arguments);
    ModelBytes model;
    if (auto taken = takeModelBytes(task, arguments, model); !taken)
        return taken;
    ExternalDataReader const check = onnxDataReader(task.path(), data, false);
    std::uint64_t bytes = 0;
    auto walked = withExternalDataRead(model.view, [&](ExternalData const& external) {
        bytes = std::min(bytes + external.length, std::uint64_t(1) << 62);
        return check(external);
    });
    if (!walked)
        return Utils::makeUnexpected(walked.error());
    task.answer().put<std::uint64_t>(bytes);
    return {};
}

/// Job "model load": the engine named by the arguments loads the model file given as input, an ONNX model with the
/// data it keeps outside its file read into it from the place in the arguments.
Utils::Expected<void> loadHere(WorkerTask& task)
{
    heldEngine().reset();
    EngineFactory const* modules = engineModules();
    if (!modules)
        return Utils::makeUnexpected(std::string("No ML engine is available in the model process"));
    WorkerMessageReader arguments(task.arguments());
    std::string const engineName = arguments.getString();
    OnnxData const data = takeOnnxData(arguments);
    ModelBytes bytes;
    if (auto taken = takeModelBytes(task, arguments, bytes); !taken)
        return taken;
    ByteBufferView model = bytes.view;
    std::optional<std::string> whole;
    if (engineName == "onnx" && data.place != OnnxData::Place::Unread)
    {
        auto walked = withExternalDataRead(model, onnxDataReader(task.path(), data, true));
        if (!walked)
            return Utils::makeUnexpected(walked.error());
        if ((whole = std::move(*walked)))
            model = ByteBufferView(*whole);
    }
    auto engine = modules->create(engineName, model);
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
        return Utils::makeUnexpected(std::string(notLoaded));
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

/// Job "model labels": the labels of the input volume (x, y, z sizes in the arguments, then whether it is tiled and the
/// tile's x, y, z sizes; the values as input) by the held network, run on every tile here (`labelVolume`), in one
/// block; a progress report after each tile.
Utils::Expected<void> labelHere(WorkerTask& task)
{
    if (!heldEngine())
        return Utils::makeUnexpected(std::string(notLoaded));
    WorkerMessageReader arguments(task.arguments());
    VolumeView volume;
    for (int& size : volume.size)
        size = arguments.get<std::int32_t>();
    std::optional<std::array<int, 3>> tileSize;
    if (arguments.get<std::int32_t>() != 0)
    {
        tileSize.emplace();
        for (int& size : *tileSize)
            size = arguments.get<std::int32_t>();
    }
    auto const positive = [](std::array<int, 3> const& sizes) { return std::all_of(sizes.begin(), sizes.end(), [](int size) { return size > 0; }); };
    if (!positive(volume.size) || (tileSize && !positive(*tileSize)))
        return Utils::makeUnexpected(std::string("The model's input has no voxels or its tiles have none"));
    if (task.input().size() != volume.voxelCount() * sizeof(float))
        return Utils::makeUnexpected(std::string("The model's input does not have its declared size"));
    volume.values = reinterpret_cast<float const*>(task.input().data());
    RawBuffer labels = task.newBlock(volume.voxelCount());
    auto labelled = labelVolume(*heldEngine(), volume, tileSize, reinterpret_cast<std::uint8_t*>(labels.data()), [&task](int done) {
        task.reportProgress(std::uint64_t(done));
        return true;
    });
    if (!labelled)
        return Utils::makeUnexpected(labelled.error());
    task.addBlock(std::move(labels));
    return {};
}

/// A network loaded in a model process of its own. The model file's bytes stay here in a sealed memory file, or the
/// model process reads them from the store's file, so that a run after the process's death loads the model again.
class ProcessEngine final : public Engine
{
public:
    ProcessEngine(std::string engine, std::string name, ModelFile model, OnnxData data)
        : m_engine(std::move(engine)), m_name(std::move(name)), m_model(std::move(model)), m_data(std::move(data))
    {
    }

    Utils::Expected<void> load(std::function<bool()> const& goOn)
    {
        m_loaded = false;
        auto const* stored = std::get_if<StoredModelFile>(&m_model);
        auto const* sealed = std::get_if<SealedModelFile>(&m_model);
        int const input = sealed ? sealed->descriptor() : -1;
        auto const modelSize = sizeOfModel();
        if (!modelSize)
            return Utils::makeUnexpected(modelSize.error());
        WorkerMessage data;
        putOnnxData(data, m_data);
        putStoredFile(data, stored);
        // What an ONNX model keeps outside its file is read into it while it loads.
        std::uint64_t bytes = *modelSize;
        if (m_engine == "onnx" && m_data.place != OnnxData::Place::Unread)
        {
            auto sized = m_process.run(dataJob, m_name, data.bytes(), ModelLimits::forLoading(*modelSize), watching(goOn), input, readsBesides());
            if (!sized)
                return Utils::makeUnexpected(sized.error());
            try
            {
                bytes += std::min(WorkerMessageReader(sized->message).get<std::uint64_t>(), std::uint64_t(1) << 62);
            }
            catch (std::exception const& e)
            {
                return Utils::makeUnexpected("'" + m_name + "' could not be loaded: " + e.what());
            }
        }
        WorkerMessage arguments;
        arguments.putString(m_engine);
        putOnnxData(arguments, m_data);
        putStoredFile(arguments, stored);
        auto loaded = m_process.run(loadJob, m_name, arguments.take(), ModelLimits::forLoading(bytes), watching(goOn), input, readsBesides());
        m_loaded = bool(loaded);
        if (!loaded)
            return Utils::makeUnexpected(loaded.error());
        return {};
    }

    Utils::Expected<Tensor, std::string> run(Tensor const& input) override
    {
        if (input.channels < 1 || input.values.size() != std::size_t(input.channels) * input.voxelCount())
            return Utils::makeUnexpected(std::string("The model's input does not have its declared size"));
        WorkerMessage arguments;
        arguments.put<std::int32_t>(input.channels);
        for (int size : input.size)
            arguments.put<std::int32_t>(size);
        std::size_t const bytes = input.values.size() * sizeof(float);
        auto answer = runInModelProcess(runJob, arguments.take(), input.values.data(), bytes, ModelLimits::forRunning(bytes), {});
        if (!answer)
            return Utils::makeUnexpected(answer.error());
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

    /// All tiles run in the model process, one after another as in this one, without a round trip for each: the
    /// volume goes there once and its labels come back once.
    Utils::Expected<RawBuffer, std::string> label(VolumeView const& volume, std::optional<std::array<int, 3>> const& tileSize, TilesDone const& tilesDone) override
    {
        WorkerMessage arguments;
        for (int size : volume.size)
            arguments.put<std::int32_t>(size);
        arguments.put<std::int32_t>(tileSize ? 1 : 0);
        for (int size : tileSize.value_or(std::array<int, 3>{0, 0, 0}))
            arguments.put<std::int32_t>(size);
        int const tiles = tileCount(volume.size, tileSize);
        std::size_t const bytes = volume.voxelCount() * sizeof(float);
        std::size_t const tileBytes = tileSize ? std::size_t((*tileSize)[0]) * std::size_t((*tileSize)[1]) * std::size_t((*tileSize)[2]) * sizeof(float) : bytes;
        std::function<bool(std::uint64_t)> reported;
        if (tilesDone)
            reported = [&tilesDone, tiles](std::uint64_t done) { return tilesDone(int(std::min<std::uint64_t>(done, std::uint64_t(tiles)))); };
        auto answer = runInModelProcess(labelJob, arguments.take(), volume.values, bytes, ModelLimits::forRunning(tileBytes, tiles), reported);
        if (!answer)
            return Utils::makeUnexpected(answer.error());
        if (answer->blocks.size() != 1 || answer->blocks.front().size() != volume.voxelCount())
            return Utils::makeUnexpected("'" + m_name + "' could not be run: the model process gave back labels of another size than the input's");
        try
        {
            return answer->blocks.front().map();
        }
        catch (std::bad_alloc const&)
        {
            return Utils::makeUnexpected("'" + m_name + "' could not be run: there is not enough memory for its labels");
        }
    }

private:
    /// Runs job `kind` on the loaded network, with `bytes` of `input` in a memory file. One memory file serves the
    /// inputs of all runs of a size: making one costs more than the copy into it. The model process copies what it
    /// needs out of it before it answers. A process that ended took the network with it: the model is loaded again in
    /// a new one first, or, where the job itself went to a new process (the one before ended as it was given the job,
    /// or was stopped for what it sent after its last answer), before the job runs once more.
    Utils::Expected<WorkerAnswer> runInModelProcess(char const* kind, std::string arguments, void const* input, std::size_t bytes, WorkerLimits const& limits,
                                               std::function<bool(std::uint64_t)> const& progress)
    {
        if (m_input.size() != bytes)
            m_input = RawBuffer::shared(bytes);
        std::memcpy(m_input.data(), input, bytes);
        for (bool again = false;; again = true)
        {
            if (!m_loaded || !m_process.running())
            {
                std::function<bool()> goOn;
                if (progress)
                    goOn = [&progress] { return progress(0); };
                if (auto loaded = load(goOn); !loaded)
                    return Utils::makeUnexpected(loaded.error());
            }
            auto answer = m_process.run(kind, m_name, arguments, limits, progress, m_input.sharedDescriptor());
            // The process the late frame came from was logged and stopped; nobody else takes its refusal.
            m_process.takeLateRefusals();
            if (answer)
                return answer;
            bool const inNewProcess = answer.error() == notLoaded;
            m_loaded = m_loaded && m_process.running() && !inNewProcess;
            if (!inNewProcess || again)
                return answer;
        }
    }

    /// What the model process reads besides what the job gives it: the store's model file, and the folder of the data
    /// an ONNX model keeps outside.
    std::vector<std::string> readsBesides() const
    {
        std::vector<std::string> reads;
        if (auto const* stored = std::get_if<StoredModelFile>(&m_model))
            reads.push_back(stored->path);
        if (m_data.place == OnnxData::Place::InFolder)
            reads.push_back(m_data.folder);
        return reads;
    }

    /// The bytes of the model file as the model process gets it, which its load may take several times.
    Utils::Expected<std::uint64_t> sizeOfModel() const
    {
        if (auto const* sealed = std::get_if<SealedModelFile>(&m_model))
            return sealed->size();
        struct stat status = {};
        if (::stat(std::get<StoredModelFile>(m_model).path.c_str(), &status) != 0)
            return Utils::makeUnexpected(fmt::format("'{}' could not be loaded: {}", m_name, std::strerror(errno)));
        return std::uint64_t(status.st_size);
    }

    static std::function<bool(std::uint64_t)> watching(std::function<bool()> const& goOn)
    {
        if (!goOn)
            return {};
        return [goOn](std::uint64_t) { return goOn(); };
    }

    std::string m_engine;
    std::string m_name;
    ModelFile m_model;
    OnnxData m_data;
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

WorkerLimits ModelLimits::forRunning(std::uint64_t inputBytes, int runs)
{
    WorkerLimits limits;
    limits.memoryBytes = ImageSizeLimit::maximumBytes();
    std::uint64_t const eachRun = std::uint64_t(10 * g_baseSeconds) + std::min<std::uint64_t>(inputBytes >> 20, 24 * 3600);
    limits.wallSeconds = int(std::min<std::uint64_t>(eachRun * std::uint64_t(std::max(runs, 1)), std::numeric_limits<int>::max()));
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
            if (kind == loadJob || kind == dataJob)
                return WorkerProgram::Words{"loading it", "could not be loaded", "was not loaded"};
            return WorkerProgram::Words{"running it", "could not be run", "was not run"};
        },
        {},
        {},
        [](std::string const& kind, std::string const& arguments) {
            if (kind != loadJob)
                return;
            try
            {
                loadEngineModule(WorkerMessageReader(arguments).getString());
            }
            catch (std::exception const&)
            {
                // The job itself refuses arguments it cannot read.
            }
        },
        // Only what a job names besides the model, which comes in a memory file (and its name is no path to read),
        // and the engine modules: a process whose first job was a run (its predecessor gone) loads its engine after
        // it is confined.
        [](std::string const&, std::vector<std::string> const& alsoReads) {
            std::vector<std::string> readable = alsoReads;
            readable.push_back(mlLibraryFolder().lexically_normal().string());
            return readable;
        },
    };
    return program;
}

namespace {

/// Writes all `size` bytes at `data` to `descriptor`; errno on failure.
bool writeAll(int descriptor, char const* data, std::size_t size)
{
    while (size > 0)
    {
        ssize_t const written = ::write(descriptor, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= std::size_t(written);
    }
    return true;
}

/// A memory file filled by `fill` (false: failed, errno set), sealed against every change, and its size.
Utils::Expected<std::pair<int, std::uint64_t>> sealedMemoryFile(std::function<bool(int descriptor)> const& fill)
{
    int const descriptor = ::memfd_create("ombrelix-model", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (descriptor < 0)
        return Utils::makeUnexpected(fmt::format("its bytes cannot be held: {}", std::strerror(errno)));
    if (!fill(descriptor) || ::fcntl(descriptor, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
    {
        int const error = errno;
        ::close(descriptor);
        return Utils::makeUnexpected(fmt::format("its bytes cannot be held: {}", std::strerror(error)));
    }
    struct stat status = {};
    ::fstat(descriptor, &status);
    return std::pair{descriptor, std::uint64_t(status.st_size)};
}

}    // namespace

Utils::Expected<SealedModelFile> SealedModelFile::copyOf(int file)
{
    auto sealed = sealedMemoryFile([file](int descriptor) {
            // A piece at a time, through a buffer used again: the file is never all in this process's memory.
            std::vector<char> piece(std::size_t(1) << 20);
            for (off_t at = 0;;)
            {
                ssize_t const got = ::pread(file, piece.data(), piece.size(), at);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got < 0)
                    return false;
                if (got == 0)
                    return true;
                if (!writeAll(descriptor, piece.data(), std::size_t(got)))
                    return false;
                at += got;
            }
        });
    if (!sealed)
        return Utils::makeUnexpected(sealed.error());
    return SealedModelFile(sealed->first, sealed->second);
}

Utils::Expected<SealedModelFile> SealedModelFile::copyOf(ByteBufferView bytes)
{
    auto sealed = sealedMemoryFile([bytes](int descriptor) { return writeAll(descriptor, reinterpret_cast<char const*>(bytes.data()), bytes.size()); });
    if (!sealed)
        return Utils::makeUnexpected(sealed.error());
    return SealedModelFile(sealed->first, sealed->second);
}

SealedModelFile::SealedModelFile(SealedModelFile&& other) noexcept
    : m_descriptor(std::exchange(other.m_descriptor, -1)), m_size(std::exchange(other.m_size, 0))
{
}

SealedModelFile& SealedModelFile::operator=(SealedModelFile&& other) noexcept
{
    if (this != &other)
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
        m_descriptor = std::exchange(other.m_descriptor, -1);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

SealedModelFile::~SealedModelFile()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

Utils::Expected<std::unique_ptr<Engine>, std::string> loadInModelProcess(std::string const& engine, ModelFile model, OnnxData const& data,
                                                                         LoadWatch const& watch)
{
    auto loaded = std::make_unique<ProcessEngine>(engine, watch.name, std::move(model), data);
    if (auto done = loaded->load(watch.goOn); !done)
        return Utils::makeUnexpected(done.error());
    return std::unique_ptr<Engine>(std::move(loaded));
}

Utils::Expected<std::unique_ptr<Engine>, std::string> loadInModelProcess(std::string const& engine, ByteBufferView modelBytes, LoadWatch const& watch)
{
    auto model = SealedModelFile::copyOf(modelBytes);
    if (!model)
        return Utils::makeUnexpected("'" + watch.name + "' could not be loaded: " + model.error());
    return loadInModelProcess(engine, ModelFile(std::move(*model)), OnnxData{}, watch);
}

void addModelJobs()
{
    addWorkerJob(dataJob, sizeDataHere);
    addWorkerJob(loadJob, loadHere);
    addWorkerJob(runJob, runHere);
    addWorkerJob(labelJob, labelHere);
}

}    // namespace Ombrelix::ML
