#include "app/TerminationSignals.h"

#include "app/Version.h"
#include "model/ProjectLock.h"
#include "sdk/core/Log.h"
#include "sdk/io/ReaderProcess.h"

#include <QSocketNotifier>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Ombrelix::Dadoru {

namespace {

constexpr std::array<int, 3> endingSignals{SIGTERM, SIGINT, SIGHUP};
/// What the GUI thread tells the watching thread once it has taken a signal up (signal numbers stay below it; 0 stops
/// the watching thread).
constexpr unsigned char takenUp = 0xff;

/// Where the handler writes: the innermost instance's pipes to the GUI thread and to its watching thread.
std::atomic<int> guiPipeEnd{-1};
std::atomic<int> watchPipeEnd{-1};
/// The innermost instance; it also releases at exit.
TerminationSignals* activeInstance = nullptr;
/// The actions before the outermost instance, restored when it goes.
std::array<struct sigaction, endingSignals.size()> previousActions{};

void forwardSignal(int signal)
{
    int const savedErrno = errno;
    unsigned char const number = static_cast<unsigned char>(signal);
    // Only async-signal-safe calls here; a full pipe means a signal is already on its way.
    [[maybe_unused]] ssize_t written = ::write(guiPipeEnd.load(), &number, 1);
    written = ::write(watchPipeEnd.load(), &number, 1);
    errno = savedErrno;
}

void sayEnding(int signal)
{
    if (Log::isInitialized())
        Log::warn(startupLogCategory, "Ending on signal {} without saving", signal);
    else
        std::fprintf(stderr, "Ending on signal %d without saving\n", signal);
}

/// Ended by the signal itself, as the sender expects: the default action, no handler, no destructor that saves. No
/// exit handler runs then: the readers of outside files, and what they started, are ended here.
[[noreturn]] void endBy(int signal)
{
    IO::endEveryReader();
    std::fflush(nullptr);
    std::signal(signal, SIG_DFL);
    ::kill(::getpid(), signal);
    // The signal may be blocked on this thread; another takes it.
    for (;;)
        ::pause();
}

bool makePipe(int (&ends)[2])
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return false;
    ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK);
    return true;
}

void closePipe(int (&ends)[2])
{
    for (int& end : ends)
        if (end >= 0)
            ::close(std::exchange(end, -1));
}

}    // namespace

void TerminationSignals::releaseAtExit()
{
    TerminationSignals* const instance = std::exchange(activeInstance, nullptr);
    if (!instance || !instance->m_release)
        return;
    Log::warn(startupLogCategory, "Ending from within the event loop without saving");
    instance->m_release();
}

TerminationSignals::TerminationSignals(std::function<void()> release) : m_release(std::move(release))
{
    // Qt ends the process with exit() from within the event loop when the display connection breaks, as when the
    // window manager kills the window: nothing unwinds then, but exit handlers run.
    static bool const hooked = std::atexit(&TerminationSignals::releaseAtExit) == 0;
    if (!makePipe(m_guiPipe) || !makePipe(m_watchPipe))
    {
        Log::error(startupLogCategory, "Cannot watch for termination signals: no socket pair");
        closePipe(m_guiPipe);
        closePipe(m_watchPipe);
        return;
    }
    m_outer = activeInstance;
    if (hooked)
        activeInstance = this;
    m_notifier = new QSocketNotifier(m_guiPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { terminate(); });
    m_watcher = std::thread([this] { watch(); });
    guiPipeEnd = m_guiPipe[1];
    watchPipeEnd = m_watchPipe[1];
    if (m_outer)
        return;
    struct sigaction action = {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < endingSignals.size(); ++i)
        ::sigaction(endingSignals[i], &action, &previousActions[i]);
}

TerminationSignals::~TerminationSignals()
{
    if (activeInstance == this)
        activeInstance = m_outer;
    if (!m_notifier)
        return;
    if (m_outer)
    {
        guiPipeEnd = m_outer->m_guiPipe[1];
        watchPipeEnd = m_outer->m_watchPipe[1];
    }
    else
    {
        for (std::size_t i = 0; i < endingSignals.size(); ++i)
            ::sigaction(endingSignals[i], &previousActions[i], nullptr);
        guiPipeEnd = watchPipeEnd = -1;
    }
    // A zero byte stops the watching thread.
    unsigned char const stop = 0;
    [[maybe_unused]] ssize_t const written = ::write(m_watchPipe[1], &stop, 1);
    m_watcher.join();
    delete m_notifier;
    closePipe(m_guiPipe);
    closePipe(m_watchPipe);
}

void TerminationSignals::terminate()
{
    unsigned char number = 0;
    if (::read(m_guiPipe[0], &number, 1) != 1)
        return;
    int const signal = number;
    sayEnding(signal);
    if (activeInstance == this)
        activeInstance = nullptr;
    // The watching thread now waits for the release instead of ending the process under it.
    [[maybe_unused]] ssize_t const written = ::write(m_watchPipe[1], &takenUp, 1);
    if (m_release)
        m_release();
    ProjectLock::releaseEveryHeld();
    endBy(signal);
}

void TerminationSignals::watch()
{
    // This thread must not take the signals itself: the handler would write to its own pipe while it waits.
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int signal : endingSignals)
        sigaddset(&blocked, signal);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    // The GUI thread releases more (a server's dataset lock) and ends the process: it is given a moment to take the
    // signal up, and once it has, the time its release takes (a request on a loaded machine takes seconds), up to a
    // limit. Its word may come before the signal's own byte when the handler ran on another thread.
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> deadline;
    int signal = 0;
    bool tookItUp = false;    // whether the GUI thread took the signal up
    for (;;)
    {
        int timeoutMs = -1;
        if (deadline)
        {
            timeoutMs = int(std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count());
            if (timeoutMs <= 0)
                break;
        }
        pollfd next{m_watchPipe[0], POLLIN, 0};
        int const ready = ::poll(&next, 1, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            break;
        unsigned char number = 0;
        ssize_t const count = ready > 0 ? ::read(m_watchPipe[0], &number, 1) : -1;
        if (count < 0 && errno == EINTR)
            continue;
        // A zero byte (or a pipe that broke) stops the watching thread.
        if (count != 1 || number == 0)
            return;
        if (number == takenUp)
        {
            if (!tookItUp)
                deadline = Clock::now() + std::chrono::milliseconds(releasePeriodMs);
            tookItUp = true;
        }
        else if (signal == 0)
        {
            signal = number;
            if (!tookItUp)
                deadline = Clock::now() + std::chrono::milliseconds(gracePeriodMs);
        }
    }
    // Only the GUI thread's word came, and no signal's byte in the time given for the release.
    if (signal == 0)
        signal = SIGTERM;
    sayEnding(signal);
    ProjectLock::releaseEveryHeld();
    endBy(signal);
}

}    // namespace Ombrelix::Dadoru
