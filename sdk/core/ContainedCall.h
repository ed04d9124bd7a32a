#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace Ombrelix::Process {

/// How a contained call ended (see `runContained`).
struct ContainedOutcome
{
    enum class Ending
    {
        /// The work returned; `text` holds what it returned.
        Returned,
        /// No child process could be made; `text` says why.
        NotStarted,
        /// The child did not finish in time and was killed.
        TimedOut,
        /// The child was ended by the signal `code` (an abort on a failed assertion, for example).
        Signaled,
        /// The child ended itself with the exit code `code` before the work returned.
        Exited,
    };

    Ending ending = Ending::Returned;
    std::string text;
    int code = 0;

    bool returned() const { return ending == Ending::Returned; }
};

/// Runs `work` in a forked child process and hands back the text it returns.
///
/// For calls into libraries that end the whole process (a failed assertion, `abort`, `exit`) on input they do not
/// expect: only the child ends then. The child sees a copy of the memory as it was at the fork and changes nothing of
/// ours; only the returned text comes back. It runs none of our signal handlers, never leaves this call (an exception
/// of another kind than `std::exception` ends it with `Exited`) and ends without running exit handlers. A child that
/// does not finish within `timeoutMs` (one that waits for a lock another thread held at the fork) is killed.
///
/// The child may take `memoryBytes` of memory beyond what it inherits (and a small allowance for the library's own
/// threads and heaps): an allocation beyond fails in the child alone, which then throws `std::bad_alloc` or ends.
/// It is killed when this process ends, also when this process is killed. Calls may come from several threads at
/// once, but only `maximumRunningChildren` children run at a time: the others wait for their turn (their time limit
/// starts when their child does).
ContainedOutcome runContained(std::function<std::string()> const& work, int timeoutMs, std::uint64_t memoryBytes);

inline constexpr int maximumRunningChildren = 2;

}    // namespace Ombrelix::Process
