#pragma once

#include <fmt/core.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

/// The process-wide log: levels, categories, "{}" formatted messages and the sinks that receive them.
///
/// Before `init` (and after `deinit`) accepted lines of level warning and above also go to standard error, so that
/// nothing serious is lost while start-up is still setting the log up. Sinks may be added at any time.
namespace Ombrelix::Log {

/// Message levels; also the values of the global level, where `Quiet` accepts nothing.
enum Level : int
{
    Trace = 0,
    Debug = 1,
    Info = 2,
    Warning = 3,
    Error = 4,
    Fatal = 5,
    Quiet = 6,
};

/// Bits of the `options` given to a sink.
enum SinkOption : int
{
    /// Colours the level of each line when the sink writes to a terminal (console sink only).
    ColoredOutput = 1,
};

/// One logged message.
struct Record
{
    Level level = Info;
    std::string category;
    std::string message;
    std::chrono::system_clock::time_point time;
};

/// Receives every accepted message. The log calls `write` under its own lock, one record at a time; a sink must
/// not log from inside `write`.
class Sink
{
public:
    explicit Sink(int options = 0) : m_options(options) {}
    virtual ~Sink() = default;
    Sink(Sink const&) = delete;
    Sink& operator=(Sink const&) = delete;

    virtual void write(Record const& record) = 0;

    int options() const { return m_options; }

private:
    int m_options;
};

/// Writes one line per message to standard error.
class ConsoleSink : public Sink
{
public:
    explicit ConsoleSink(int options = 0);
    void write(Record const& record) override;

private:
    bool m_colored;
};

/// Appends one line per message to a file, creating its folder; each line is flushed at once.
class FileSink : public Sink
{
public:
    /// Throws `std::runtime_error` when the folder cannot be created or the file cannot be opened for appending.
    explicit FileSink(std::string path, int options = 0);
    ~FileSink() override;
    void write(Record const& record) override;

    std::string const& path() const { return m_path; }

private:
    std::string m_path;
    std::FILE* m_file = nullptr;
};

/// Keeps every record it receives; for tests. Safe to read while other threads log.
class CaptureSink : public Sink
{
public:
    CaptureSink() = default;
    void write(Record const& record) override;

    std::vector<Record> records() const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::vector<Record> m_records;
};

/// Sets the global level and marks the log initialised. Mode 0, the only mode, keeps the sinks as they are: the
/// caller adds the sinks it wants. The standard-error fallback stops once the log is initialised.
void init(int level, int mode = 0);
/// Removes all sinks and returns to the state before `init` (global level warning, standard-error fallback).
void deinit();
bool isInitialized();

/// Sets the lowest level that is accepted; values outside 0 to 6 are clamped.
void setGlobalLevel(int level);
Level globalLevel();

/// True when a message of this level would be written. Every category shares the global level.
bool isAccepted(int level, std::string_view category);

/// Adds a sink at the end of the list; null and a sink already added are ignored.
void addSink(std::shared_ptr<Sink> sink);
/// Returns false when the sink was not added.
bool removeSink(std::shared_ptr<Sink> const& sink);
/// The sinks in the order they were added.
std::vector<std::shared_ptr<Sink>> getSinks();

/// Writes a finished message text (no placeholders are interpreted) when its level is accepted.
void write(int level, std::string_view category, std::string_view message);

/// Formats and writes a message; the text is composed only when the level is accepted.
template <class... Args>
void log(int level, std::string_view category, fmt::format_string<Args...> format, Args&&... args)
{
    if (isAccepted(level, category))
        write(level, category, fmt::vformat(format, fmt::make_format_args(args...)));
}

template <class... Args>
void trace(std::string_view category, fmt::format_string<Args...> format, Args&&... args)
{
    log(Trace, category, format, std::forward<Args>(args)...);
}

template <class... Args>
void debug(std::string_view category, fmt::format_string<Args...> format, Args&&... args)
{
    log(Debug, category, format, std::forward<Args>(args)...);
}

template <class... Args>
void info(std::string_view category, fmt::format_string<Args...> format, Args&&... args)
{
    log(Info, category, format, std::forward<Args>(args)...);
}

template <class... Args>
void warn(std::string_view category, fmt::format_string<Args...> format, Args&&... args)
{
    log(Warning, category, format, std::forward<Args>(args)...);
}

template <class... Args>
void error(std::string_view category, fmt::format_string<Args...> format, Args&&... args)
{
    log(Error, category, format, std::forward<Args>(args)...);
}

template <class... Args>
void fatal(std::string_view category, fmt::format_string<Args...> format, Args&&... args)
{
    log(Fatal, category, format, std::forward<Args>(args)...);
}

}    // namespace Ombrelix::Log
