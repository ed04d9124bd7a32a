#include "sdk/core/ContainedCall.h"

#include "sdk/core/ProcessStatus.h"
#include "sdk/core/ScopeGuard.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <exception>
#include <fstream>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Ombrelix::Process {

namespace {

/// How often the parent looks whether the child has ended while nothing arrives: the channel need not close when
/// it does, since a child forked at the same time by another thread may hold a copy of its writing end.
constexpr int exitCheckMs = 20;

/// The child runs none of the parent's signal handlers: they act for the parent (a handler of the application
/// forwards termination signals to its event loop through a channel the child shares).
void restoreDefaultSignalActions()
{
    for (int signal = 1; signal < NSIG; ++signal)
    {
        struct sigaction current = {};
        if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN || current.sa_handler == SIG_DFL)
            continue;
        ::signal(signal, SIG_DFL);
    }
}

/// Sends the length of the text, then the text, and ends the child without exit handlers or unwinding: nothing of
/// the parent's state is touched twice.
[[noreturn]] void finishChild(int channel, std::string const& text)
{
    std::uint64_t const length = text.size();
    std::string message(reinterpret_cast<char const*>(&length), sizeof length);
    message += text;
    std::size_t sent = 0;
    while (sent < message.size())
    {
        ssize_t const count = ::write(channel, message.data() + sent, message.size() - sent);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        sent += std::size_t(count);
    }
    ::_exit(0);
}

/// Address space for what a library sets up of its own in the child besides the work's memory: ITK restarts its
/// thread pool there (stacks, per-thread heaps).
constexpr std::uint64_t childWorkingBytes = std::uint64_t(256) << 20;

/// The child's limit of private writable memory: what it inherits plus what it may take.
rlim_t childDataLimit(std::uint64_t memoryBytes)
{
    constexpr std::uint64_t most = std::numeric_limits<rlim_t>::max() - 1;
    std::uint64_t const inherited = Platform::processStatusBytes("VmData") + childWorkingBytes;
    return rlim_t(memoryBytes > most - inherited ? most : inherited + memoryBytes);
}

/// Ends the child with its parent: without this a child keeps decoding for seconds after the application is killed.
/// The parent may already have ended between the fork and the request.
void endWithParent(pid_t parent)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit(3);
}

[[noreturn]] void runChild(int channel, std::function<std::string()> const& work, rlim_t dataLimit)
{
    restoreDefaultSignalActions();
    rlimit const limit{dataLimit, dataLimit};
    if (::setrlimit(RLIMIT_DATA, &limit) != 0)
        ::_exit(3);
    std::string text;
    // Whatever the work throws ends here: unwinding further would run the caller's code a second time, in the child.
    try
    {
        text = work();
    }
    catch (std::exception const& e)
    {
        text = e.what();
    }
    catch (...)
    {
        ::_exit(3);
    }
    finishChild(channel, text);
}

/// Libraries register handlers that run in every fork, in the parent too, and some are not made to run in two forks at
/// once: ITK's stop and restart its global thread pool, and two of them at once join threads twice (an exception out
/// of `fork`) or corrupt the pool's list of threads (crashes anywhere later). Our forks therefore take turns.
std::mutex& forkMutex()
{
    static std::mutex mutex;
    return mutex;
}

/// Children running at once: each may take the memory limit, and a folder of odd files must not start one per core.
class ChildSlots
{
public:
    void acquire()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_freed.wait(lock, [this] { return m_running < maximumRunningChildren; });
        ++m_running;
    }
    /// In a child: no child of its own runs yet, and the lock may have been held by a thread that is not there.
    void startAfresh()
    {
        new (&m_mutex) std::mutex;
        new (&m_freed) std::condition_variable;
        m_running = 0;
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            --m_running;
        }
        m_freed.notify_one();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_freed;
    int m_running = 0;
};

ChildSlots& childSlots()
{
    static ChildSlots slots;
    return slots;
}

ContainedOutcome notStarted(int error)
{
    return {ContainedOutcome::Ending::NotStarted, std::strerror(error), 0};
}

/// Appends what the channel holds now; false at its end or on an error.
bool readAvailable(int channel, std::string& received)
{
    char buffered[65536];
    for (;;)
    {
        ssize_t const count = ::read(channel, buffered, sizeof buffered);
        if (count > 0)
        {
            received.append(buffered, std::size_t(count));
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        return count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

}    // namespace

ContainedOutcome runContained(std::function<std::string()> const& work, int timeoutMs, std::uint64_t memoryBytes)
{
    childSlots().acquire();
    Utils::ScopeGuard const releaseSlot([] { childSlots().release(); });
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0)
        return notStarted(errno);
    pid_t const parent = ::getpid();
    rlim_t const dataLimit = childDataLimit(memoryBytes);
    pid_t child = -1;
    int forkError = 0;
    std::string forkFailure;
    try
    {
        std::lock_guard<std::mutex> forking(forkMutex());
        std::fflush(nullptr);
        child = ::fork();
        forkError = errno;
    }
    catch (std::exception const& e)
    {
        // Thrown by a library's fork handler; in the child there is nothing left to do.
        if (::getpid() != parent)
            ::_exit(3);
        forkFailure = e.what();
    }
    if (child == 0)
    {
        endWithParent(parent);
        childSlots().startAfresh();
        ::close(channel[0]);
        runChild(channel[1], work, dataLimit);
    }
    if (child < 0)
    {
        ::close(channel[0]);
        ::close(channel[1]);
        return forkFailure.empty() ? notStarted(forkError) : ContainedOutcome{ContainedOutcome::Ending::NotStarted, forkFailure, 0};
    }

    ::close(channel[1]);
    ::fcntl(channel[0], F_SETFL, ::fcntl(channel[0], F_GETFL) | O_NONBLOCK);
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string received;
    int status = 0;
    bool ended = false;
    bool timedOut = false;
    while (!ended)
    {
        pollfd waiting{channel[0], POLLIN, 0};
        if (::poll(&waiting, 1, exitCheckMs) > 0 && !readAvailable(channel[0], received))
            break;    // every writing end is closed: the child is ending
        pid_t const reaped = ::waitpid(child, &status, WNOHANG);
        if (reaped == child)
        {
            readAvailable(channel[0], received);
            ended = true;
        }
        else if (std::chrono::steady_clock::now() >= deadline)
        {
            timedOut = true;
            ::kill(child, SIGKILL);
            break;
        }
    }
    ::close(channel[0]);
    if (!ended)
        while (::waitpid(child, &status, 0) < 0)
            if (errno != EINTR)
                return {ContainedOutcome::Ending::Exited, std::strerror(errno), -1};
    if (timedOut)
        return {ContainedOutcome::Ending::TimedOut, {}, 0};
    if (WIFSIGNALED(status))
        return {ContainedOutcome::Ending::Signaled, {}, WTERMSIG(status)};
    std::uint64_t length = 0;
    if (received.size() >= sizeof length)
        std::memcpy(&length, received.data(), sizeof length);
    if (WEXITSTATUS(status) != 0 || received.size() < sizeof length || received.size() - sizeof length != length)
        return {ContainedOutcome::Ending::Exited, {}, WEXITSTATUS(status)};
    return {ContainedOutcome::Ending::Returned, received.substr(sizeof length), 0};
}

}    // namespace Ombrelix::Process
