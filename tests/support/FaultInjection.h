#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Fault injection for writers: a child process whose files may not grow past a limit (writes come up short as on a
// full disk), a link planted at the target, a folder that cannot be written. The writer runs in the child, so a
// library that aborts or exits on a short write shows up as a dead child instead of taking the tests down.
namespace Ombrelix::TestSupport {

/// How a child process ended.
struct ChildOutcome
{
    bool exited = false;    ///< ended by returning, not by a signal
    int exitCode = -1;
    int signal = 0;

    bool reportedSuccess() const { return exited && exitCode == 0; }
    bool reportedFailure() const { return exited && exitCode == 1; }
};

struct ChildLimits
{
    std::optional<std::uint64_t> fileSize;    ///< RLIMIT_FSIZE, with SIGXFSZ ignored
    bool withoutFileOverrides = false;        ///< drops root's right to write where permissions forbid it
};

/// To be called first in a child forked from a test: parallel regions then run on the child's one thread.
void singleThreadedAfterFork();

/// Runs `body` in a forked child; the child exits 0 when `body` returns true and 1 when it returns false.
ChildOutcome runInChild(std::function<bool()> const& body, ChildLimits const& limits = {});

/// While it lives, no file of this process may grow past `bytes` (RLIMIT_FSIZE, with SIGXFSZ ignored), as on a
/// full disk. For flows that must stay in the test's process: a forked child of a process on a display shares its
/// connection to the X server, and traffic of the child breaks the parent's.
class ScopedFileSizeLimit
{
public:
    explicit ScopedFileSizeLimit(std::uint64_t bytes);
    ~ScopedFileSizeLimit();
    ScopedFileSizeLimit(ScopedFileSizeLimit const&) = delete;
    ScopedFileSizeLimit& operator=(ScopedFileSizeLimit const&) = delete;

private:
    std::uint64_t m_previousLimit;
    void (*m_previousHandler)(int);
};

/// A writer under test: writes its file at the given path and says whether it reported success.
struct WriterCase
{
    WriterCase(std::string name, std::string fileName, std::function<bool(std::string const& path)> write, std::string previous = {})
        : name(std::move(name)), fileName(std::move(fileName)), write(std::move(write)), previous(std::move(previous))
    {
    }

    std::string name;
    std::string fileName;
    std::function<bool(std::string const& path)> write;
    /// What the target holds before the write; a default text when empty.
    std::string previous;
    /// How many bytes two complete writes may differ by (identifiers made of process ids, times and counters): the
    /// cuts near the end stay below the shortest complete file.
    std::uint64_t sizeVariation = 0;
};

/// Checks a writer against short writes at many file-size limits, a link planted at its target and a read-only
/// folder: the previous file byte-identical, nothing left behind, the failure reported and the process alive.
void expectDurableWrites(WriterCase const& writer);

}    // namespace Ombrelix::TestSupport
