#pragma once

#include "sdk/core/Expected.h"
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

// Outside files are decoded in a reader process: a separate executable ("ombrelix-reader", beside the libraries) that
// holds no project, lock or window, runs under memory, processor-time and wall-clock limits and hands its results
// back through shared memory (voxels) and a socket (everything else). Its death, time-out or limit becomes a refusal
// of the file it was reading, named; the caller goes on with its other files. See README.md, "The reader process".
namespace Ombrelix::IO {

/// Values put one after another into bytes, read back in the same order by `ReaderMessageReader`: what a job and its
/// caller exchange (arguments, answers). Plain values are copied as their bytes; strings carry their length.
class ReaderMessage
{
public:
    template <class T>
    ReaderMessage& put(T const& value)
    {
        static_assert(std::is_trivially_copyable_v<T>, "put takes plain values; strings go through putString");
        m_bytes.append(reinterpret_cast<char const*>(&value), sizeof value);
        return *this;
    }
    ReaderMessage& putString(std::string_view text);

    std::string const& bytes() const { return m_bytes; }
    std::string take() { return std::move(m_bytes); }

private:
    std::string m_bytes;
};

/// Reads what a `ReaderMessage` holds; every get throws std::runtime_error when the bytes end early.
class ReaderMessageReader
{
public:
    explicit ReaderMessageReader(std::string_view bytes) : m_bytes(bytes) {}

    template <class T>
    T get()
    {
        static_assert(std::is_trivially_copyable_v<T>, "get gives plain values; strings come through getString");
        T value;
        std::memcpy(&value, take(sizeof value), sizeof value);
        return value;
    }
    std::string getString();
    bool atEnd() const { return m_bytes.empty(); }

private:
    char const* take(std::size_t count);

    std::string_view m_bytes;
};

/// What a reader process may take for one file.
struct ReaderLimits
{
    /// Memory the work on one file may take beyond what the reader holds when it starts it (its libraries): the
    /// process's address space is limited to both and a margin for the libraries' threads and heaps.
    std::uint64_t memoryBytes = 0;
    /// Processor time one file may take; the reader ends with SIGXCPU beyond it.
    int cpuSeconds = 0;
    /// Wall-clock time one file may take; the caller kills the reader beyond it.
    int wallSeconds = 0;

    /// The limits for decoding an image file of `fileBytes`: the memory of `ImageSizeLimit::maximumBytes()`, and times
    /// from the defaults plus a second per 16 MiB of the file.
    static ReaderLimits forImageFile(std::uint64_t fileBytes);
    /// The base times of `forImageFile` for this process (by default 60 s of processor time and 120 s of wall-clock
    /// time); tests make them short.
    static void setDefaultTimes(int cpuSeconds, int wallSeconds);
};

/// One file's work as a job sees it in the reader process.
class ReaderTask
{
public:
    /// `progress` carries `reportProgress` to the caller (none: reports go nowhere).
    ReaderTask(std::string path, std::string arguments, bool sharedBlocks = true, std::function<void(std::uint64_t)> progress = {})
        : m_path(std::move(path)), m_arguments(std::move(arguments)), m_sharedBlocks(sharedBlocks), m_progress(std::move(progress))
    {
    }

    std::string const& path() const { return m_path; }
    /// The bytes the caller gave with the file (a `ReaderMessage`, say).
    std::string const& arguments() const { return m_arguments; }
    /// The answer the caller receives; the job puts what it found.
    ReaderMessage& answer() { return m_answer; }

    /// Zeroed memory for `bytes` decoded bytes, of the kind the caller takes back fastest: private memory of huge
    /// pages that the caller copies in one pass, or a memory file that it maps (`RawBuffer::shared`).
    RawBuffer newBlock(std::size_t bytes) const;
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
    ReaderMessage m_answer;
    std::vector<RawBuffer> m_blocks;
    bool m_sharedBlocks = true;
    std::function<void(std::uint64_t)> m_progress;
};

/// The work of one kind of job on one file; a failure is the file's refusal, its text given to the caller as it stands
/// (name the file in it). Exceptions become refusals too (std::bad_alloc: the memory limit).
using ReaderJob = std::function<Utils::Expected<void>(ReaderTask& task)>;

/// Registers the jobs of `kind` in this process. The reader executable registers every kind when it starts
/// (`sdk/reader/ReaderMain.cpp`); a folder that adds jobs offers a function that registers them there.
void addReaderJob(std::string const& kind, ReaderJob job);
/// The job registered as `kind`, or null.
ReaderJob const* findReaderJob(std::string const& kind);

/// A block that a job filled: shared memory received but not mapped yet, or memory of this process that the block
/// was copied into from the reader's.
class ReaderBlock
{
public:
    ReaderBlock(int descriptor, std::size_t size);
    explicit ReaderBlock(RawBuffer copied);
    ReaderBlock(ReaderBlock&& other) noexcept;
    ReaderBlock& operator=(ReaderBlock&& other) noexcept;
    ReaderBlock(ReaderBlock const&) = delete;
    ReaderBlock& operator=(ReaderBlock const&) = delete;
    ~ReaderBlock();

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

/// Text a reader sent (a refusal, a note on the file) as it may be shown on a line of a terminal, in the log or in a
/// box: each control character (line breaks, escapes, C1 codes, marks that turn the direction of text) becomes a
/// space and each byte that is no UTF-8 a replacement character, and text of more than `longest` bytes is cut at a
/// character and ends in "…".
std::string readerText(std::string_view text, std::size_t longest);

/// The longest reason shown for a file from a reader, besides the file's name.
inline constexpr std::size_t longestReaderReason = 1024;

/// What a job gave back for one file.
struct ReaderAnswer
{
    std::string message;
    std::vector<ReaderBlock> blocks;
};

/// A reader process, started when the first file is run (or by `start`) and ended with the object, or when it dies, is
/// stopped for its time or passes its memory limit: the next file starts another. A file that a job refuses does not
/// end it. Files run one after another in the same process, so a batch (the slices of a series, the thumbnails of a
/// gallery) pays the start once. Several threads may share one object; their files take turns.
///
/// The process inherits nothing but its channel (no other descriptor, an environment of a few library settings),
/// holds no project, lock or window and ends when this process ends, however it ends. It leads a process group of its
/// own, which ends with it when this process ends it, when this process exits and when this process ends by a signal
/// (`endEveryReader`): a reader that forked leaves no process behind. The reader also ends what it started when this
/// process is killed outright, and what left its group (setsid) too.
class ReaderProcess
{
public:
    ReaderProcess();
    ~ReaderProcess();
    ReaderProcess(ReaderProcess const&) = delete;
    ReaderProcess& operator=(ReaderProcess const&) = delete;

    /// Runs the job `kind` on `path` under `limits`. The job's refusal comes back as `readerText` shows it; the reader's death,
    /// time-out or limit as "'<path>' could not be read: <reason>" (the reason names the signal, the time or the
    /// memory, e.g. "the reader ended on a fault (signal 11) while decoding it"), and so does what no reader sends
    /// (a frame or refusal past its bound, more blocks or block bytes than the file may take, a memory file that is
    /// not sealed or not of its block's size), for which the reader is stopped.
    ///
    /// `progress`, when given, receives what the job reports (`ReaderTask::reportProgress`) as it arrives, and is
    /// asked again every tenth of a second without news; when it returns false the reader is ended and the run fails
    /// with "'<path>' was not read: canceled".
    Utils::Expected<ReaderAnswer> run(std::string const& kind, std::string const& path, std::string const& arguments, ReaderLimits const& limits,
                                      std::function<bool(std::uint64_t done)> const& progress = {});
    /// Starts the process now, unless one runs; false when it cannot be started (`run` then says why).
    bool start();
    /// Whether its process was started and did not end on its last file (nor was ended for it).
    bool running() const;

private:
    struct Child;
    struct State;
    std::unique_ptr<State> m_state;
};

/// Ends every reader this process started, with what each started: for a process about to end by a signal, which runs
/// no exit handler (at exit this runs by itself). Only async-signal-safe calls; it waits half a second at most.
void endEveryReader() noexcept;

/// With `true`, every job from then on runs in this process, on the thread that runs it, and no reader is started: for
/// the fuzz targets, whose sanitizers must see the decoding itself. The jobs must be registered in this process
/// (`addReaderJob`); no limit applies; a refusal, an exception or running out of memory comes back as from a reader.
void runJobsInThisProcess(bool inThisProcess);

/// A reader process lent from those this process keeps (a new one when none is idle), given back when the last copy of
/// the pointer ends: files read one after another pay the start once. Lent readers count as kept: a borrow starts
/// another in the background only when fewer are idle and lent together than are kept, and one that comes back ended
/// is replaced in the background.
std::shared_ptr<ReaderProcess> borrowReader();
/// Starts, in the background, the readers that `borrowReader` keeps idle, so that the first files read pay no start;
/// the application calls it once it runs.
void startIdleReaders();

/// Runs `kind` on each of `paths` in one reader process (a new one after a death), each under `forImageFile` limits
/// of its size: the results in the order of the paths.
std::vector<Utils::Expected<ReaderAnswer>> readEach(std::string const& kind, std::vector<std::string> const& paths, std::string const& arguments = {});

/// The program started as the reader from then on in place of ombrelix-reader (empty: ombrelix-reader again): for
/// tests, whose stand-ins speak the reader's channel as a reader that a file has taken over could.
void setReaderProgram(std::string const& path);

/// Runs the reader's side of the channel `channel` until it closes: the main function of the reader executable, after
/// it has registered its jobs. `parent` is the process that started it; the reader ends when that one ends.
int runReaderChild(int channel, long parent);

}    // namespace Ombrelix::IO
