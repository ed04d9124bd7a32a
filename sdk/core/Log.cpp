/*
 * Filters messages by one global level and hands the accepted ones to the registered sinks. The
 * level is an atomic, so a rejected message costs no lock; the sink list and the initialised flag
 * sit in one shared state behind a mutex. A write checks the level, builds the record, then takes
 * that mutex and delivers to each sink in turn, followed by the standard-error fallback while the
 * log is not initialised.
 */
#include "sdk/core/Log.h"

#include <fmt/chrono.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace Ombrelix::Log {

namespace {

// Brings any integer into the enum's range: 9 becomes Quiet, -3 becomes Trace.
Level clampLevel(int level)
{
    return static_cast<Level>(std::clamp(level, static_cast<int>(Trace), static_cast<int>(Quiet)));
}

std::string_view levelName(Level level)
{
    switch (level)
    {
        case Trace: return "TRACE";
        case Debug: return "DEBUG";
        case Info: return "INFO";
        case Warning: return "WARNING";
        case Error: return "ERROR";
        case Fatal: return "FATAL";
        case Quiet: break;
    }
    return "QUIET";
}

std::string_view levelColor(Level level)
{
    switch (level)
    {
        case Trace:
        case Debug: return "\033[2m";
        case Info: return "\033[32m";
        case Warning: return "\033[33m";
        case Error:
        case Fatal: return "\033[31m";
        case Quiet: break;
    }
    return "";
}

/// "2024-05-17 14:03:27.512 [WARNING] Category: message" followed by a line break; no category part when empty.
std::string formatLine(Record const& record, bool colored)
{
    using namespace std::chrono;
    std::time_t const seconds = system_clock::to_time_t(record.time);
    // The calendar time has whole seconds only, so the milliseconds come from the remainder: 27512
    // ms since the epoch gives 512.
    auto const millis = duration_cast<milliseconds>(record.time.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);

    std::string line = fmt::format("{:%Y-%m-%d %H:%M:%S}.{:03d} ", local, millis);
    if (colored)
        line += fmt::format("{}[{}]\033[0m ", levelColor(record.level), levelName(record.level));
    else
        line += fmt::format("[{}] ", levelName(record.level));
    if (!record.category.empty())
        line += fmt::format("{}: ", record.category);
    line += record.message;
    line += '\n';
    return line;
}

struct State
{
    std::mutex mutex;
    std::vector<std::shared_ptr<Sink>> sinks;
    bool initialized = false;
    // Kept apart from the sink list, so getSinks does not report it and deinit does not remove it.
    ConsoleSink fallback;
};

// Never destroyed: static destructors of plug-ins and of the application may still log while the process ends.
State& state()
{
    // Built on first use, so code that logs during static initialisation finds it ready.
    static State* instance = new State;
    return *instance;
}

std::atomic<int> g_globalLevel{Warning};

}    // namespace

// Decided once, at construction: colour needs both the option and a terminal, so redirected output
// carries no escape codes.
ConsoleSink::ConsoleSink(int options) : Sink(options), m_colored((options & ColoredOutput) && isatty(STDERR_FILENO))
{
}

void ConsoleSink::write(Record const& record)
{
    std::string const line = formatLine(record, m_colored);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

FileSink::FileSink(std::string path, int options) : Sink(options), m_path(std::move(path))
{
    std::filesystem::path const folder = std::filesystem::path(m_path).parent_path();
    std::error_code error;
    // A bare file name has an empty parent path and goes to the current folder, with nothing to
    // create.
    if (!folder.empty())
        std::filesystem::create_directories(folder, error);
    if (error)
        throw std::runtime_error("Could not create the folder of the log file " + m_path + ": " + error.message());
    m_file = std::fopen(m_path.c_str(), "a");
    if (!m_file)
        throw std::runtime_error("Could not open the log file " + m_path + ": " + std::strerror(errno));
}

FileSink::~FileSink()
{
    // Not null here: the constructor throws when opening fails, and then this destructor does not
    // run.
    std::fclose(m_file);
}

void FileSink::write(Record const& record)
{
    std::string const line = formatLine(record, false);
    std::fwrite(line.data(), 1, line.size(), m_file);
    std::fflush(m_file);
}

void CaptureSink::write(Record const& record)
{
    // Needs its own mutex, because records and clear are called without the log's lock.
    std::lock_guard lock(m_mutex);
    m_records.push_back(record);
}

std::vector<Record> CaptureSink::records() const
{
    std::lock_guard lock(m_mutex);
    return m_records;
}

void CaptureSink::clear()
{
    std::lock_guard lock(m_mutex);
    m_records.clear();
}

void init(int level, int mode)
{
    setGlobalLevel(level);
    std::lock_guard lock(state().mutex);
    state().initialized = true;
}

void deinit()
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Drops the log's share of each sink; one that its creator still holds lives on. A sink
    // destroyed here is destroyed under the log's mutex, so its destructor must not log.
    s.sinks.clear();
    s.initialized = false;
    g_globalLevel = Warning;
}

bool isInitialized()
{
    std::lock_guard lock(state().mutex);
    return state().initialized;
}

void setGlobalLevel(int level)
{
    g_globalLevel = clampLevel(level);
}

Level globalLevel()
{
    return static_cast<Level>(g_globalLevel.load());
}

bool isAccepted(int level, std::string_view category)
{
    // The upper bound rejects messages of level Quiet itself, so a global level of Quiet (6) lets
    // nothing through.
    return level >= g_globalLevel.load() && level >= Trace && level < Quiet;
}

void addSink(std::shared_ptr<Sink> sink)
{
    if (!sink)
        return;
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Compared by pointer; a sink listed twice would receive each record twice.
    if (std::find(s.sinks.begin(), s.sinks.end(), sink) == s.sinks.end())
        s.sinks.push_back(std::move(sink));
}

bool removeSink(std::shared_ptr<Sink> const& sink)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto const found = std::find(s.sinks.begin(), s.sinks.end(), sink);
    if (found == s.sinks.end())
        return false;
    s.sinks.erase(found);
    return true;
}

std::vector<std::shared_ptr<Sink>> getSinks()
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.sinks;
}

void write(int level, std::string_view category, std::string_view message)
{
    if (!isAccepted(level, category))
        return;
    // Stamped before the lock is taken, so records from different threads can reach a sink
    // slightly out of time order.
    Record const record{clampLevel(level), std::string(category), std::string(message), std::chrono::system_clock::now()};

    State& s = state();
    // Held for the whole delivery and not recursive. Once removeSink has returned, the removed
    // sink therefore receives no further record.
    std::lock_guard lock(s.mutex);
    // A failing sink must neither stop the others nor reach the caller; standard error is the last resort.
    auto const deliver = [&record](Sink& sink) {
        try
        {
            sink.write(record);
        }
        catch (std::exception const& failure)
        {
            std::fprintf(stderr, "A log sink failed: %s\n", failure.what());
        }
    };
    for (auto const& sink : s.sinks)
        deliver(*sink);
    // Comes in addition to the sinks. Before init, an accepted info message reaches the sinks
    // only, a warning reaches standard error as well.
    if (!s.initialized && record.level >= Warning)
        deliver(s.fallback);
}

}    // namespace Ombrelix::Log
