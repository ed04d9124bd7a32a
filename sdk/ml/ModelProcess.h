#pragma once

#include "sdk/core/WorkerProcess.h"
#include "sdk/ml/Engine.h"

#include <cstdint>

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

/// An engine whose network lives in a model process: `create` loads it there under `ModelLimits::forLoading`, and
/// each run or prediction sends the input and takes the scores or labels back under `forRunning`. `watch.goOn` is asked every tenth of a
/// second while the model loads; false stops the load ("'<name>' was not loaded: canceled").
Utils::Expected<std::unique_ptr<Engine>, std::string> loadInModelProcess(std::string const& engine, ByteBufferView modelBytes, LoadWatch const& watch);

/// Registers the model process's jobs, which load and run networks with `engineModules()`: in the model executable,
/// and in a process that runs its jobs itself (`runJobsInThisProcess`).
void addModelJobs();

}    // namespace Ombrelix::ML
