#pragma once

#include "sdk/core/Progress.h"
#include "sdk/core/WorkerProcess.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Outside files are decoded in a reader process: the worker program "ombrelix-reader" (sdk/core/WorkerProcess.h),
// beside the libraries, whose jobs decode image, mesh and DICOM files. Its death, time-out or limit becomes a refusal
// of the file it was reading, named ("'<path>' could not be read: ..."); the caller goes on with its other files. See
// README.md, "The reader process".
namespace Ombrelix::IO {

using ReaderMessage = WorkerMessage;
using ReaderMessageReader = WorkerMessageReader;
using ReaderTask = WorkerTask;
using ReaderJob = WorkerJob;
using ReaderBlock = WorkerBlock;
using ReaderAnswer = WorkerAnswer;
using Ombrelix::runJobsInThisProcess;

/// Text a reader sent, as `workerText` shows it.
inline std::string readerText(std::string_view text, std::size_t longest)
{
    return workerText(text, longest);
}
/// The longest reason shown for a file from a reader, besides the file's name.
inline constexpr std::size_t longestReaderReason = longestWorkerReason;

/// What a reader process may take for one file.
struct ReaderLimits : WorkerLimits
{
    /// The limits for decoding an image file of `fileBytes`: the memory of `ImageSizeLimit::maximumBytes()`, and times
    /// from the defaults plus a second per 16 MiB of the file.
    static ReaderLimits forImageFile(std::uint64_t fileBytes);
    /// The base times of `forImageFile` for this process (by default 60 s of processor time and 120 s of wall-clock
    /// time); tests make them short.
    static void setDefaultTimes(int cpuSeconds, int wallSeconds);
};

/// Registers the jobs of `kind` for the reader executable, which registers every kind when it starts
/// (`sdk/reader/ReaderMain.cpp`).
inline void addReaderJob(std::string const& kind, ReaderJob job)
{
    addWorkerJob(kind, std::move(job));
}

/// The reader job registered as `kind`, or null.
inline ReaderJob const* findReaderJob(std::string const& kind)
{
    return findWorkerJob(kind);
}

/// The reader's program: "ombrelix-reader" beside the decoding library; its jobs take the caller's image size limit
/// (`ImageSizeLimit`) with them.
WorkerProgram const& readerProgram();

/// A worker process of the reader's program: refusals say "'<path>' could not be read: <reason>", e.g. "the reader
/// ended on a fault (signal 11) while decoding it", and a canceled run "'<path>' was not read: canceled".
class ReaderProcess : public WorkerProcess
{
public:
    ReaderProcess() : WorkerProcess(readerProgram()) {}
};

/// Ends every reader this process started (`endEveryWorker`, which ends the model processes too).
inline void endEveryReader() noexcept
{
    endEveryWorker();
}

/// For `run`'s progress, from the task of a load that `progress` may cancel: asked while the reader works, it reports
/// the task (so that a dialog shows it and can cancel it) and says whether it was not cancelled. Empty without a
/// progress, where no one can cancel the load.
std::function<bool()> keepGoingUnlessCanceled(Progress::Task const& task, Progress const* progress);

/// A reader process lent from those this process keeps (a new one when none is idle), given back when the last copy of
/// the pointer ends: the files of one load read one after another pay the start once. A reader given back after it
/// was given a file is ended rather than lent again, so that a file that took it over reaches no later load. Lent
/// readers count as kept: a borrow starts another in the background only when fewer are idle and lent together than
/// are kept; one that comes back used or ended is ended and replaced in the background half a second later.
std::shared_ptr<ReaderProcess> borrowReader();
/// Starts, in the background, the readers that `borrowReader` keeps idle, so that the first files read pay no start;
/// the application calls it once it runs.
void startIdleReaders();
/// Whether as many readers as are kept are started and idle or lent, and no used one waits to be ended and replaced:
/// a reader takes the environment it is started with, so tests that change it wait for this first.
bool idleReadersSettled();

/// Runs `kind` on each of `paths` in one reader process (a new one after a death), each under `forImageFile` limits
/// of its size: the results in the order of the paths. A file found out after its answer (`takeLateRefusals`) is
/// refused.
std::vector<Utils::Expected<ReaderAnswer>> readEach(std::string const& kind, std::vector<std::string> const& paths, std::string const& arguments = {});

/// The program started as the reader from then on in place of ombrelix-reader (empty: ombrelix-reader again): for
/// tests, whose stand-ins speak the reader's channel as a reader that a file has taken over could.
void setReaderProgram(std::string const& path);

/// Runs the reader's side of the channel `channel` until it closes: the main function of the reader executable, after
/// it has registered its jobs. `parent` is the process that started it; the reader ends when that one ends.
int runReaderChild(int channel, long parent);

}    // namespace Ombrelix::IO
