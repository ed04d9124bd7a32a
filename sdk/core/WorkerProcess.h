#pragma once

#include "sdk/core/Expected.h"
#include "sdk/core/PagesAhead.h"
#include "sdk/core/RawBuffer.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>
#include <mutex>
#include <optional>

#include <unistd.h>

// Outside input (image files, model files) is worked on in a worker process: a separate executable beside the
// libraries that holds no project, lock or window, runs under memory, processor-time and wall-clock limits, takes its
// input through a memory file and hands its results back through shared memory or a copy of its memory (blocks) and a
// socket (everything else). Its death, time-out or limit becomes a refusal of the input it was working on, named; the
// caller goes on. The reader process (sdk/io/ReaderProcess.h) and the model process (sdk/ml/ModelProcess.h) are its
// two programs; see sdk/io/README.md, "The reader process".
namespace Ombrelix {

template <class T>
struct IsOptional : std::false_type
{
};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type
{
};

/// Values put one after another into bytes, read back in the same order by `WorkerMessageReader`: what a job and its
/// caller exchange (arguments, answers). Plain values are copied as their bytes; strings carry their length; a
/// `bool` is one byte, 0 or 1, and a `std::optional` that byte and its value when it holds one. A value whose bytes
/// can be invalid (a struct holding a `bool` or an optional) is put field by field: a reader answers from a process
/// that a file may have taken over.
class WorkerMessage
{
public:
    template <class T>
    WorkerMessage& put(T const& value)
    {
        if constexpr (IsOptional<T>::value)
        {
            put<bool>(value.has_value());
            if (value)
                put(*value);
        }
        else
        {
            static_assert(std::is_trivially_copyable_v<T>, "put takes plain values; strings go through putString");
            m_bytes.append(reinterpret_cast<char const*>(&value), sizeof value);
        }
        return *this;
    }
    WorkerMessage& putString(std::string_view text);

    std::string const& bytes() const { return m_bytes; }
    std::string take() { return std::move(m_bytes); }

private:
    std::string m_bytes;
};

/// Reads what a `WorkerMessage` holds; every get throws std::runtime_error when the bytes end early, or hold a `bool`
/// (an optional's too) that is neither 0 nor 1.
class WorkerMessageReader
{
public:
    explicit WorkerMessageReader(std::string_view bytes) : m_bytes(bytes) {}

    template <class T>
    T get()
    {
        if constexpr (std::is_same_v<T, bool>)
            return getFlag();
        else if constexpr (IsOptional<T>::value)
            return getFlag() ? T(get<typename T::value_type>()) : T();
        else
        {
            static_assert(std::is_trivially_copyable_v<T>, "get gives plain values; strings come through getString");
            T value;
            std::memcpy(&value, take(sizeof value), sizeof value);
            return value;
        }
    }
    std::string getString();
    bool atEnd() const { return m_bytes.empty(); }

private:
    char const* take(std::size_t count);
    bool getFlag();

    std::string_view m_bytes;
};

/// What a worker may take for one job.
struct WorkerLimits
{
    /// Memory the job may take beyond what the worker holds when it starts it (its libraries, what earlier jobs kept):
    /// the process's address space is limited to both and a margin for the libraries' threads and heaps.
    std::uint64_t memoryBytes = 0;
    /// Processor time the job may take; the worker ends with SIGXCPU beyond it.
    int cpuSeconds = 0;
    /// Wall-clock time the job may take; the caller kills the worker beyond it.
    int wallSeconds = 0;
};

/// One job as it runs in the worker: the input it names (a file's path, a model's name), its arguments and the
/// memory file the caller gave with it.
class WorkerTask
{
public:
    /// `progress` carries `reportProgress` to the caller (none: reports go nowhere).
    WorkerTask(std::string path, std::string arguments, bool sharedBlocks = true, std::function<void(std::uint64_t)> progress = {})
        : m_path(std::move(path)), m_arguments(std::move(arguments)), m_sharedBlocks(sharedBlocks), m_progress(std::move(progress))
    {
    }

    std::string const& path() const { return m_path; }
    /// The bytes the caller gave with the file (a `WorkerMessage`, say).
    std::string const& arguments() const { return m_arguments; }
    /// The memory file the caller gave with the job, mapped privately (empty: none).
    RawBuffer const& input() const { return m_input; }
    void setInput(RawBuffer input) { m_input = std::move(input); }
    /// The answer the caller receives; the job puts what it found.
    WorkerMessage& answer() { return m_answer; }

    /// Zeroed memory for `bytes` decoded bytes, of the kind the caller takes back fastest: private memory of huge
    /// pages that the caller copies in one pass, or a memory file that it maps (`RawBuffer::shared`). A caller that
    /// copies is told the size at once (`announceBlocksTo`), and makes its memory for the copy ready while the job
    /// fills the block; the pages of a large private block are faulted meanwhile on a thread of their own.
    RawBuffer newBlock(std::size_t bytes) const;
    /// Where `newBlock` tells the size of each block it makes for a caller that copies them (none: nowhere).
    void announceBlocksTo(std::function<void(std::uint64_t)> announce) { m_announce = std::move(announce); }
    /// Hands a block of decoded bytes to the caller; the job writes no more to it. Where the caller takes memory
    /// files, the block becomes one (a copy, unless `newBlock` made it so) and is sealed against any change, and the
    /// caller maps it without a copy; elsewhere the caller copies every block straight from this process's memory.
    /// Blocks come back in this order.
    void addBlock(RawBuffer block);

    std::vector<RawBuffer>& blocks() { return m_blocks; }

    /// Tells the caller how far the job has got (the files of a batch done so far, say) while it works; the caller
    /// shows it and may stop the job there. Any thread of the job may call it.
    void reportProgress(std::uint64_t done) const
    {
        if (m_progress)
            m_progress(done);
    }

private:
    std::string m_path;
    std::string m_arguments;
    RawBuffer m_input;
    WorkerMessage m_answer;
    std::vector<RawBuffer> m_blocks;
    bool m_sharedBlocks = true;
    std::function<void(std::uint64_t)> m_progress;
    std::function<void(std::uint64_t)> m_announce;
    /// Last, so that the threads faulting blocks end before the blocks go.
    mutable std::vector<std::unique_ptr<LargeMemory::PagesAhead>> m_pagesAhead;
};

/// The work of one kind of job on one file; a failure is the file's refusal, its text given to the caller as it stands
/// (name the file in it). Exceptions become refusals too (std::bad_alloc: the memory limit).
using WorkerJob = std::function<Utils::Expected<void>(WorkerTask& task)>;

/// Registers the jobs of `kind` in this process. Each worker executable registers its kinds when it starts (the
/// reader's in `sdk/reader/ReaderMain.cpp`); a folder that adds jobs offers a function that registers them there.
void addWorkerJob(std::string const& kind, WorkerJob job);
/// The job registered as `kind`, or null.
WorkerJob const* findWorkerJob(std::string const& kind);

/// A block that a job filled: shared memory received but not mapped yet, or memory of this process that the block
/// was copied into from the worker's.
class WorkerBlock
{
public:
    WorkerBlock(int descriptor, std::size_t size);
    explicit WorkerBlock(RawBuffer copied);
    WorkerBlock(WorkerBlock&& other) noexcept;
    WorkerBlock& operator=(WorkerBlock&& other) noexcept;
    WorkerBlock(WorkerBlock const&) = delete;
    WorkerBlock& operator=(WorkerBlock const&) = delete;
    ~WorkerBlock();

    std::size_t size() const { return m_size; }
    /// `length` bytes from `offset` as memory of this process (an image adopts it with
    /// `MemImage::adopt(descriptor, std::move(mapped), 0)`). A part of a shared block of `ownMappingBytes` or more is
    /// mapped privately without a copy (`RawBuffer::mapPrivate`), and several parts of it may be mapped; a smaller part
    /// is copied out of one mapping of the whole block, since a mapping for each would soon pass the number of mappings
    /// the system allows a process (65530 by default: a file of many small frames, a series of many small slices). A
    /// copied block is handed over without a copy by the first call that asks for all of it; parts of it are copies.
    /// Throws std::out_of_range beyond the block, std::logic_error once a copied block has been handed over, and
    /// std::bad_alloc when the memory cannot be had.
    RawBuffer map(std::size_t offset, std::size_t length) const;
    RawBuffer map() const { return map(0, m_size); }
    /// As `map`, for parts taken one after another and never asked for again (the frames of a series): a copied
    /// block gives each part's pages back to the system once they are copied, so that the block and all its copies
    /// are not held at once. The taken bytes of a copied block read as zeros afterwards.
    RawBuffer take(std::size_t offset, std::size_t length);

    static constexpr std::size_t ownMappingBytes = std::size_t(1) << 20;

private:
    int m_descriptor = -1;
    std::size_t m_size = 0;
    /// A copied block; or the mapping of a whole shared block that small parts are copied from.
    mutable RawBuffer m_copied;
};

/// Text a worker sent (a refusal, a note on the file) as it may be shown on a line of a terminal, in the log or in a
/// box: each control character (line breaks, escapes, C1 codes, marks that turn the direction of text) becomes a
/// space and each byte that is no UTF-8 a replacement character, and text of more than `longest` bytes is cut at a
/// character and ends in "…".
std::string workerText(std::string_view text, std::size_t longest);

/// The longest reason shown for a file from a worker, besides the file's name.
inline constexpr std::size_t longestWorkerReason = 1024;

/// What a job gave back for one file.
struct WorkerAnswer
{
    std::string message;
    std::vector<WorkerBlock> blocks;
};

/// What sets one worker program apart from another: where its executable lies, the words its refusals use and the
/// settings of the caller that its jobs take. Each program is one value that lives as long as the process.
struct WorkerProgram
{
    /// The path of the executable (found beside a library of ours, or a tests' stand-in).
    std::function<std::string()> executable;
    /// Variables of the caller's environment the worker takes, besides the heaps it may use (library settings).
    std::vector<std::string> environment;
    /// The variable whose value makes every job fail as tests ask (`applyTestFault`); empty: none.
    std::string faultVariable;
    /// How refusals name the worker, after "the" ("reader", "model process").
    std::string name;
    /// The words of a refusal of job `kind`: what the job does ("decoding it") and how its input is refused ("could
    /// not be read") or given up ("was not read").
    struct Words
    {
        std::string doing;
        std::string refused;
        std::string givenUp;
    };
    std::function<Words(std::string const& kind)> words;
    /// Settings of the caller that each job carries to the worker, read there by `takeSettings` before the job runs
    /// (none: nothing).
    std::function<void(WorkerMessage& job)> putSettings;
    std::function<void(WorkerMessageReader& job)> takeSettings;
    /// Run in the worker before the limits of a job are set, with its kind and arguments: what the job needs that is
    /// not the job's to pay for (the libraries of a model's engine). None: nothing.
    std::function<void(std::string const& kind, std::string const& arguments)> prepare;
    /// The files and folders a worker may read beneath, given what its job names: `run`'s path and what it reads
    /// besides (absolute, normal paths). None: exactly those files, and nothing beside them (a DICOM series' other
    /// files, a header's detached data are named in `alsoReads`).
    std::function<std::vector<std::string>(std::string const& path, std::vector<std::string> const& alsoReads)> readable;
};

/// A worker process of one program, started when the first job is run (or by `start`) and ended with the object, or
/// when it dies, is stopped for its time or passes its memory limit: the next job starts another. A job that refuses
/// its input does not end it. Jobs run one after another in the same process, so a batch (the slices of a series, the
/// tiles of a prediction) pays the start once, and what a job keeps in the worker (a loaded model) is there for the
/// next. Several threads may share one object; their jobs take turns.
///
/// The process inherits nothing but its channel (no other descriptor, an environment of a few library settings),
/// holds no project, lock or window and ends when this process ends, however it ends. At its first job, after its
/// libraries are loaded and before it reads the job, it confines itself (`WorkerConfinement.h`) to reading beneath
/// what that job names (`WorkerProgram::readable`); it serves the jobs within that and no other: a job that names
/// what its worker may not read goes to a new worker. It leads a process group of its
/// own, which ends with it when this process ends it, when this process exits and when this process ends by a signal
/// (`endEveryWorker`): a worker that forked leaves no process behind. The worker also ends what it started when this
/// process is killed outright, and what left its group (setsid) too.
class WorkerProcess
{
public:
    explicit WorkerProcess(WorkerProgram const& program);
    virtual ~WorkerProcess();
    WorkerProcess(WorkerProcess const&) = delete;
    WorkerProcess& operator=(WorkerProcess const&) = delete;

    /// Runs the job `kind` on `path` under `limits`, with `input` (a memory file, sealed by the caller, or -1) mapped
    /// for the job. The job's refusal comes back as `workerText` shows it; the worker's death, time-out or limit as
    /// "'<path>' <refused>: <reason>" (the reason names the signal, the time or the memory, e.g. "the reader ended on
    /// a fault (signal 11) while decoding it"), and so does what no worker sends (a frame or refusal past its bound,
    /// more blocks or block bytes than the job may take, a memory file that is not sealed or not of its block's size),
    /// for which the worker is stopped.
    ///
    /// `progress`, when given, receives what the job reports (`WorkerTask::reportProgress`) as it arrives, and is
    /// asked again every tenth of a second without news; when it returns false the worker is ended and the run fails
    /// with "'<path>' <given up>: canceled".
    ///
    /// `alsoReads` names the files the job reads besides `path` (the files of a batch or a series, a header's detached
    /// data), so that its worker may read them: a worker reads no other file of the user's. What a confined worker was denied is named in the job's refusal ("… (the reader was
    /// denied a new process (clone))").
    Utils::Expected<WorkerAnswer> run(std::string const& kind, std::string const& path, std::string const& arguments, WorkerLimits const& limits,
                                      std::function<bool(std::uint64_t done)> const& progress = {}, int input = -1,
                                      std::vector<std::string> const& alsoReads = {});
    /// Starts the process now, unless one runs; false when it cannot be started (`run` then says why).
    bool start();
    /// Whether its process was started and has not ended since: on its last job, ended for it, or dead while idle.
    bool running() const;
    /// Whether its process runs and no job has been given to this object yet.
    bool fresh() const;

    /// The files found out after their answer since the last call, each refused as `run` refuses a file: a worker
    /// sends nothing between its answer and its next job, so what it sent there (found before the next job is sent,
    /// or as the first frame of the next job) belongs to the file before, whose answer came from a worker taken over.
    /// That worker is stopped, the next file goes to a new one and comes out as its own; the caller that still holds
    /// the earlier answer drops it (`readEach` does).
    std::vector<std::string> takeLateRefusals();

private:
    /// Ends the worker for what it sent after the answer about `file`, keeping `refused` for `takeLateRefusals`.
    void endForTheFileBefore(std::string const& file, std::string const& refused);

    struct Child;
    struct State;
    std::unique_ptr<State> m_state;
};

/// The one `T` of this process, never destroyed (a thread of it may wait until the process ends). A process forked
/// from ours makes its own: the thread of the copy is not there, and its workers are the other process's children.
template <class T>
T& perProcess()
{
    static std::mutex mutex;
    static pid_t owner = 0;
    static T* instance = nullptr;
    std::lock_guard const lock(mutex);
    if (owner != ::getpid())
    {
        instance = new T;
        owner = ::getpid();
    }
    return *instance;
}

/// Ends every worker this process started, with what each started: for a process about to end by a signal, which runs
/// no exit handler (at exit this runs by itself). Only async-signal-safe calls; it waits half a second at most.
void endEveryWorker() noexcept;

/// With `true`, every job from then on runs in this process, on the thread that runs it, and no worker is started: for
/// the fuzz targets, whose sanitizers must see the decoding itself. The jobs must be registered in this process
/// (`addWorkerJob`); no limit applies; a refusal, an exception or running out of memory comes back as from a worker.
void runJobsInThisProcess(bool inThisProcess);

/// Runs the worker's side of the channel `channel` until it closes: the main function of a worker executable, after
/// it has registered its jobs. `parent` is the process that started it; the worker ends when that one ends.
int runWorkerChild(WorkerProgram const& program, int channel, long parent);

}    // namespace Ombrelix
