#include "app/TerminationSignals.h"

#include "app/Version.h"
#include "sdk/core/Log.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Ombrelix::Dadoru {

namespace {

constexpr std::array<int, 3> endingSignals{SIGTERM, SIGINT, SIGHUP};

/// The two ends of the pipe from the signal handler to the GUI thread.
int signalPipe[2] = {-1, -1};
std::array<struct sigaction, endingSignals.size()> previousActions{};

/// The instance that releases at exit; one lives at a time.
TerminationSignals* activeInstance = nullptr;

void forwardSignal(int signal)
{
    int const savedErrno = errno;
    unsigned char const number = static_cast<unsigned char>(signal);
    // Only async-signal-safe calls here; a full pipe means a signal is already on its way.
    [[maybe_unused]] ssize_t const written = ::write(signalPipe[1], &number, 1);
    errno = savedErrno;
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
    if (hooked)
        activeInstance = this;

    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
    {
        Log::error(startupLogCategory, "Cannot watch for termination signals: no socket pair");
        return;
    }
    ::fcntl(signalPipe[1], F_SETFL, ::fcntl(signalPipe[1], F_GETFL) | O_NONBLOCK);
    m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { terminate(); });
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
        activeInstance = nullptr;
    if (!m_notifier)
        return;
    for (std::size_t i = 0; i < endingSignals.size(); ++i)
        ::sigaction(endingSignals[i], &previousActions[i], nullptr);
    delete m_notifier;
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}

void TerminationSignals::terminate()
{
    unsigned char number = 0;
    if (::read(signalPipe[0], &number, 1) != 1)
        return;
    int const signal = number;
    Log::warn(startupLogCategory, "Ending on signal {} without saving", signal);
    if (activeInstance == this)
        activeInstance = nullptr;
    if (m_release)
        m_release();
    std::fflush(nullptr);
    // Ended by the signal itself, as the sender expects: the default action, no handler, no destructor that saves.
    std::signal(signal, SIG_DFL);
    ::raise(signal);
}

}    // namespace Ombrelix::Dadoru
