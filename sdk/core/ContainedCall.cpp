#include "sdk/core/ContainedCall.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Ombrelix::Process {

namespace {

/// Marks the end of a text sent by a child whose work returned, so that a child that dies while sending is told
/// apart from one that returned a shorter text.
constexpr char returnedMark = '\n';

[[noreturn]] void finishChild(int channel, std::string const& text)
{
    std::string const message = text + returnedMark;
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

ContainedOutcome notStarted(int error)
{
    return {ContainedOutcome::Ending::NotStarted, std::strerror(error), 0};
}

}    // namespace

ContainedOutcome runContained(std::function<std::string()> const& work, int timeoutMs)
{
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0)
        return notStarted(errno);
    std::fflush(nullptr);
    pid_t const child = ::fork();
    if (child < 0)
    {
        int const error = errno;
        ::close(channel[0]);
        ::close(channel[1]);
        return notStarted(error);
    }
    if (child == 0)
    {
        ::close(channel[0]);
        std::string text;
        try
        {
            text = work();
        }
        catch (std::exception const& e)
        {
            text = e.what();
        }
        finishChild(channel[1], text);
    }

    ::close(channel[1]);
    std::string received;
    bool timedOut = false;
    char buffered[65536];
    for (;;)
    {
        pollfd waiting{channel[0], POLLIN, 0};
        int const ready = ::poll(&waiting, 1, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
        {
            timedOut = true;
            ::kill(child, SIGKILL);
            break;
        }
        ssize_t const count = ::read(channel[0], buffered, sizeof buffered);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        received.append(buffered, std::size_t(count));
    }
    ::close(channel[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return {ContainedOutcome::Ending::Exited, std::strerror(errno), -1};
    if (timedOut)
        return {ContainedOutcome::Ending::TimedOut, {}, 0};
    if (WIFSIGNALED(status))
        return {ContainedOutcome::Ending::Signaled, {}, WTERMSIG(status)};
    if (received.empty() || received.back() != returnedMark || WEXITSTATUS(status) != 0)
        return {ContainedOutcome::Ending::Exited, {}, WEXITSTATUS(status)};
    received.pop_back();
    return {ContainedOutcome::Ending::Returned, std::move(received), 0};
}

}    // namespace Ombrelix::Process
