#include "sdk/io/ReaderProcess.h"

#include "sdk/core/Platform.h"
#include "sdk/image/ImageSizeLimit.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace Ombrelix::IO {

namespace {

std::atomic<int> g_defaultCpuSeconds{60};
std::atomic<int> g_defaultWallSeconds{120};

/// The program tests set (`setReaderProgram`), and its lock. Never destroyed: a thread that starts idle readers in the
/// background may still ask for it while the process ends.
struct ProgramOverride
{
    std::mutex mutex;
    std::string path;
};

ProgramOverride& programOverride()
{
    static ProgramOverride& chosen = *new ProgramOverride;
    return chosen;
}

/// Where the reader executable lies: beside the library that holds this code (build/bin), or in the bin folder
/// beside its lib folder.
std::string readerExecutable()
{
    {
        ProgramOverride& chosen = programOverride();
        std::lock_guard const lock(chosen.mutex);
        if (!chosen.path.empty())
            return chosen.path;
    }
    std::filesystem::path const library = Platform::libraryPath("OmbrelixSdkIoDecoding");
    std::filesystem::path const folder = library.parent_path();
    for (auto const& candidate : {folder / "ombrelix-reader", folder.parent_path() / "bin" / "ombrelix-reader"})
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    return (folder / "ombrelix-reader").string();
}

}    // namespace

ReaderLimits ReaderLimits::forImageFile(std::uint64_t fileBytes)
{
    int const extra = int(std::min<std::uint64_t>(fileBytes >> 24, 24 * 3600));
    ReaderLimits limits;
    limits.memoryBytes = ImageSizeLimit::maximumBytes();
    limits.cpuSeconds = g_defaultCpuSeconds + extra;
    limits.wallSeconds = g_defaultWallSeconds + extra;
    return limits;
}

void ReaderLimits::setDefaultTimes(int cpuSeconds, int wallSeconds)
{
    g_defaultCpuSeconds = cpuSeconds;
    g_defaultWallSeconds = wallSeconds;
}

WorkerProgram const& readerProgram()
{
    // Never destroyed: threads that start workers in the background (the idle readers) may still use it while the
    // process ends.
    static WorkerProgram const& program = *new WorkerProgram{
        readerExecutable,
        {"LD_LIBRARY_PATH", "OMP_WAIT_POLICY", "OMP_NUM_THREADS", "ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS"},
        "OMBRELIX_READER_FAULT",
        "reader",
        [](std::string const&) { return WorkerProgram::Words{"decoding it", "could not be read", "was not read"}; },
        // A reader decodes within the image size limit of the process it reads for.
        [](WorkerMessage& job) { job.put<std::uint64_t>(ImageSizeLimit::maximumBytes()).put<std::uint32_t>(ImageSizeLimit::copiesHeld()); },
        [](WorkerMessageReader& job) {
            ImageSizeLimit::setMaximumBytes(job.get<std::uint64_t>());
            ImageSizeLimit::setCopiesHeld(job.get<std::uint32_t>());
        },
        {},
        // Exactly the files a job names.
        {},
    };
    return program;
}

void setReaderProgram(std::string const& path)
{
    ProgramOverride& chosen = programOverride();
    std::lock_guard const lock(chosen.mutex);
    chosen.path = path;
}

int runReaderChild(int channel, long parent)
{
    return runWorkerChild(readerProgram(), channel, parent);
}

namespace {

/// Readers kept idle between files. A reader given back has read a file and is ready; one started ahead is ready once
/// its libraries are loaded: the one started longest ago is lent first, and beyond a few the one started last ends.
/// Readers lent out count as kept, since they come back: a load that borrows every idle reader starts none while it
/// runs (a start loads the libraries on the cores the load works on), and the idle ones are made up when fewer come
/// back (a reader that ended while lent is not kept).
class IdleReaders
{
public:
    static IdleReaders& instance() { return perProcess<IdleReaders>(); }

    std::unique_ptr<ReaderProcess> take()
    {
        std::unique_ptr<ReaderProcess> reader;
        {
            std::lock_guard const lock(m_mutex);
            if (!m_idle.empty())
            {
                auto const oldest = std::min_element(m_idle.begin(), m_idle.end(), [](Idle const& a, Idle const& b) { return a.started < b.started; });
                reader = std::move(oldest->reader);
                m_idle.erase(oldest);
            }
            ++m_lent;
        }
        fillInBackground();
        return reader ? std::move(reader) : std::make_unique<ReaderProcess>();
    }

    /// Takes back a lent reader: kept idle when its process runs and was given no file, else ended and made up in the
    /// background. The thread that gave it back goes on at once: a used reader ends (its memory given back) on the
    /// thread that makes up the idle ones, after `settling`, not in the load that used it.
    void giveBack(std::unique_ptr<ReaderProcess> reader)
    {
        // A reader that has read a file is not lent again: a file that took it over would answer the next
        // borrower's files too.
        bool const fresh = reader->fresh();
        {
            std::lock_guard const lock(m_mutex);
            --m_lent;
            if (!fresh)
            {
                m_ending.push_back(std::move(reader));
                m_lastReturn = std::chrono::steady_clock::now();
            }
        }
        if (fresh)
            keep(std::move(reader), {});
        else
            fillInBackground();
    }

    /// Ends the readers given back used and starts readers until `kept` are idle or lent, on a thread of its own (one
    /// at a time).
    void fillInBackground()
    {
        {
            std::lock_guard const lock(m_mutex);
            if (m_filling || (!wanted() && m_ending.empty()))
                return;
            m_filling = true;
        }
        std::thread([this] {
            for (;;)
            {
                std::vector<std::unique_ptr<ReaderProcess>> ending;
                bool start = false;
                std::chrono::steady_clock::duration settled{};
                {
                    std::lock_guard const lock(m_mutex);
                    settled = std::chrono::steady_clock::now() - m_lastReturn;
                }
                if (settled < settling)
                {
                    std::this_thread::sleep_for(settling - settled);
                    continue;
                }
                {
                    // When nothing is left to do, the filling ends under the same lock, so that a borrow or a return
                    // that leaves too few after this finds no filling under way and starts one.
                    std::lock_guard const lock(m_mutex);
                    ending.swap(m_ending);
                    start = wanted();
                    m_filling = start || !ending.empty();
                    if (!m_filling)
                        return;
                }
                ending.clear();
                if (!start)
                    continue;
                auto const started = std::chrono::steady_clock::now();
                auto reader = std::make_unique<ReaderProcess>();
                if (!reader->start())
                {
                    std::lock_guard const lock(m_mutex);
                    m_filling = false;
                    return;
                }
                keep(std::move(reader), started);
            }
        }).detach();
    }

    /// Whether `kept` readers are started and no used one waits to be ended (`idleReadersSettled`).
    bool settled()
    {
        std::lock_guard const lock(m_mutex);
        return !m_filling && m_ending.empty() && !wanted();
    }

private:
    /// `started`: when the reader was started, for one that has read no file yet.
    void keep(std::unique_ptr<ReaderProcess> reader, std::chrono::steady_clock::time_point started)
    {
        std::unique_ptr<ReaderProcess> surplus;
        std::lock_guard const lock(m_mutex);
        m_idle.push_back({started, std::move(reader)});
        if (m_idle.size() > kept)
        {
            auto const newest = std::max_element(m_idle.begin(), m_idle.end(), [](Idle const& a, Idle const& b) { return a.started < b.started; });
            surplus = std::move(newest->reader);
            m_idle.erase(newest);
        }
    }

    bool wanted() const { return m_idle.size() + m_lent < kept; }

    struct Idle
    {
        std::chrono::steady_clock::time_point started;
        std::unique_ptr<ReaderProcess> reader;
    };

    static constexpr std::size_t kept = 2;
    /// How long after a used reader came back it ends and another starts: the load that used it has the cores for the
    /// rest of its work (its images, thumbnail, first frame) meanwhile. A start takes about 0.1-0.3 s of a core, which
    /// on a machine with few free cores stretched the load's thumbnail twofold; the second idle reader serves a load
    /// that follows at once.
    static constexpr auto settling = std::chrono::milliseconds(500);
    /// When the last used reader came back.
    std::chrono::steady_clock::time_point m_lastReturn{};
    std::mutex m_mutex;
    std::vector<Idle> m_idle;
    /// Readers given back used, for the filling thread to end.
    std::vector<std::unique_ptr<ReaderProcess>> m_ending;
    std::size_t m_lent = 0;
    bool m_filling = false;
};

}    // namespace

std::function<bool()> keepGoingUnlessCanceled(Progress::Task const& task, Progress const* progress)
{
    if (!progress)
        return {};
    return [&task] {
        task.update();
        return !task.wasCanceled();
    };
}

std::shared_ptr<ReaderProcess> borrowReader()
{
    return std::shared_ptr<ReaderProcess>(IdleReaders::instance().take().release(),
                                          [](ReaderProcess* reader) { IdleReaders::instance().giveBack(std::unique_ptr<ReaderProcess>(reader)); });
}

void startIdleReaders()
{
    IdleReaders::instance().fillInBackground();
}

bool idleReadersSettled()
{
    return IdleReaders::instance().settled();
}

std::vector<Utils::Expected<ReaderAnswer>> readEach(std::string const& kind, std::vector<std::string> const& paths, std::string const& arguments)
{
    ReaderProcess reader;
    std::vector<Utils::Expected<ReaderAnswer>> results;
    results.reserve(paths.size());
    for (auto const& path : paths)
    {
        std::error_code error;
        auto const bytes = std::filesystem::file_size(path, error);
        // One reader reads the whole batch: it may read each of its files.
        results.push_back(reader.run(kind, path, arguments, ReaderLimits::forImageFile(error ? 0 : bytes), {}, -1, paths));
        // The file before, found out by what its reader sent after its answer, was not read after all.
        if (std::vector<std::string> late = reader.takeLateRefusals(); !late.empty() && results.size() > 1)
            results[results.size() - 2] = Utils::makeUnexpected(std::move(late.back()));
    }
    return results;
}

}    // namespace Ombrelix::IO
