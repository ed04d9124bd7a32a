#pragma once

#include "sdk/core/WorkerProcess.h"
#include "sdk/ml/Engine.h"

#include <array>
#include <cstdint>
#include <optional>
#include <variant>

// Model files are outside bytes like images: every model is checked, loaded and run in a model process, the worker
// program "ombrelix-model" (sdk/core/WorkerProcess.h) beside the libraries, which holds no project, lock or window.
// It loads the network once and keeps it for the runs that follow; a prediction's volume goes there in a memory file,
// every tile runs there and the labels come back in a block (a single run's scores in the answer or, from 4 MiB, in a
// block). Its death, a limit or a cancel is a refusal of that model, named
// ("'<model file>' could not be loaded: ..."), and the application goes on; a run after a death loads the model
// again in a new process.
namespace Ombrelix::ML {

/// What a model may take in its model process.
struct ModelLimits
{
    /// Loading a model file of `modelBytes`: 1 GiB and eight times the file (libtorch unpacks an archive to at most
    /// four times its size, see TorchArchive.h), within `ImageSizeLimit::maximumBytes()`; the base time (120 s) of
    /// wall-clock time and four times that of processor time (libraries load on several threads), plus a second for
    /// each 16 MiB of the file.
    static WorkerLimits forLoading(std::uint64_t modelBytes);
    /// Running the network `runs` times on inputs of `inputBytes` (the tiles of a prediction): the memory of
    /// `ImageSizeLimit::maximumBytes()`, for each run ten times the base time of wall-clock time plus a second per MiB
    /// of input, and no bound of processor time besides (a run keeps every core busy).
    static WorkerLimits forRunning(std::uint64_t inputBytes, int runs = 1);
    /// The base memory of a load (1 GiB) and the base time (120 s) for this process; tests make them small.
    static void setBase(std::uint64_t loadingBytes, int seconds);
};

/// The model process's program: "ombrelix-model" beside the ML library.
WorkerProgram const& modelProgram();

/// A model file's bytes in a sealed memory file that this process writes piece by piece and never maps: a model of any
/// size costs the application no memory of its own, and a run after the model process's death loads it again from
/// here.
class SealedModelFile
{
public:
    /// The bytes of the regular file open at `file`, copied a MiB at a time.
    static Utils::Expected<SealedModelFile> copyOf(int file);
    static Utils::Expected<SealedModelFile> copyOf(ByteBufferView bytes);

    SealedModelFile(SealedModelFile&& other) noexcept;
    SealedModelFile& operator=(SealedModelFile&& other) noexcept;
    SealedModelFile(SealedModelFile const&) = delete;
    SealedModelFile& operator=(SealedModelFile const&) = delete;
    ~SealedModelFile();

    int descriptor() const { return m_descriptor; }
    std::uint64_t size() const { return m_size; }

private:
    SealedModelFile(int descriptor, std::uint64_t size) : m_descriptor(descriptor), m_size(size) {}
    int m_descriptor = -1;
    std::uint64_t m_size = 0;
};

/// Where the model process reads the data an ONNX model keeps outside its file, walking the model's protobuf (which
/// also refuses tensors whose data does not fill their shape) before the engine sees it.
struct OnnxData
{
    enum class Place
    {
        /// No walk: the engine gets the file as it stands.
        Unread,
        /// The model is one file (a model from a repository): a tensor that keeps data elsewhere is refused.
        InTheFile,
        /// From inside `folder` only (`externalDataIn`).
        InFolder,
    };
    Place place = Place::Unread;
    std::string folder;
};

/// A model file of the model store, which the model process reads itself at each load (it may read that one file):
/// checked there against the digest the store lists for it and deciphered there with the store key, so that the
/// application never holds the model's bytes. The key goes to the model process in the job and nowhere else.
struct StoredModelFile
{
    /// Absolute and normal.
    std::string path;
    /// SHA-256 of the file as stored, lower-case hexadecimal; empty: not checked.
    std::string sha256;
    /// The store key the file was enciphered with; none: the file is used as it stands.
    std::optional<std::array<std::uint8_t, 32>> key;
};

/// Where the model process takes a model's bytes from.
using ModelFile = std::variant<SealedModelFile, StoredModelFile>;

/// An engine whose network lives in a model process: `create` loads it there under `ModelLimits::forLoading` (of the
/// file and, for an ONNX model, the external data the model process found it keeps), and each run or prediction
/// sends the input and takes the scores or labels back under `forRunning`. `watch.goOn` is asked every tenth of a
/// second while the model loads; false stops the load ("'<name>' was not loaded: canceled").
Utils::Expected<std::unique_ptr<Engine>, std::string> loadInModelProcess(std::string const& engine, ModelFile model, OnnxData const& data,
                                                                         LoadWatch const& watch);
/// As above, for bytes of this process, handed to the engine as they stand.
Utils::Expected<std::unique_ptr<Engine>, std::string> loadInModelProcess(std::string const& engine, ByteBufferView modelBytes, LoadWatch const& watch);

/// Registers the model process's jobs, which load and run networks with `engineModules()`: in the model executable,
/// and in a process that runs its jobs itself (`runJobsInThisProcess`).
void addModelJobs();

}    // namespace Ombrelix::ML
