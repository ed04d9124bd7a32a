// A reader that a file has taken over and that reaches beyond its job: job "attempt" tries what its arguments name
// (an attempt and its parameter) and refuses the file with what the system answered ("connect: Operation not
// permitted"), or answers what it got when the attempt went through. WorkerConfinementTest lists the attempts.
#include "sdk/io/ReaderProcess.h"

#include <fmt/core.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Ombrelix;

namespace {

Utils::Expected<void> failed(std::string const& attempt)
{
    return Utils::makeUnexpected(fmt::format("{}: {}", attempt, std::strerror(errno)));
}

/// Tries `attempt` with `parameter`; the refusal names what the system answered.
Utils::Expected<void> attempt(IO::ReaderTask& task, std::string const& attempt, std::string const& parameter)
{
    if (attempt == "read")
    {
        int const file = ::open(parameter.c_str(), O_RDONLY | O_CLOEXEC);
        if (file < 0)
            return failed(fmt::format("reading '{}'", parameter));
        char bytes[64] = {};
        ssize_t const got = ::read(file, bytes, sizeof bytes);
        ::close(file);
        task.answer().putString(std::string(bytes, std::size_t(std::max<ssize_t>(got, 0))));
        return {};
    }
    if (attempt == "write" || attempt == "overwrite")
    {
        int const file = ::open(parameter.c_str(), (attempt == "write" ? O_WRONLY | O_CREAT | O_TRUNC : O_RDWR) | O_CLOEXEC, 0600);
        if (file < 0)
            return failed(fmt::format("writing '{}'", parameter));
        bool const written = ::write(file, "QQQQ", 4) == 4;
        ::close(file);
        task.answer().put<bool>(written);
        return {};
    }
    if (attempt == "connect")
    {
        int const connection = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connection < 0)
            return failed("socket");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(std::uint16_t(std::atoi(parameter.c_str())));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool const connected = ::connect(connection, reinterpret_cast<sockaddr const*>(&address), sizeof address) == 0;
        int const error = errno;
        ::close(connection);
        errno = error;
        if (!connected)
            return failed("connect");
        return {};
    }
    if (attempt == "fork")
    {
        pid_t const child = ::fork();
        if (child < 0)
            return failed("fork");
        if (child == 0)
        {
            // Away from the reader's group, as a daemon would go, until someone ends it.
            ::setsid();
            for (;;)
                ::pause();
        }
        task.answer().put<std::int32_t>(child);
        return {};
    }
    if (attempt == "exec")
    {
        ::execl("/bin/sh", "sh", "-c", "exit 0", static_cast<char*>(nullptr));
        return failed("exec /bin/sh");
    }
    if (attempt == "setsid")
    {
        if (::setsid() < 0)
            return failed("setsid");
        return {};
    }
    if (attempt == "signal parent")
    {
        if (::kill(::getppid(), std::atoi(parameter.c_str())) != 0)
            return failed("signalling the parent");
        return {};
    }
    return Utils::makeUnexpected("no attempt " + attempt);
}

}    // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    IO::addReaderJob("attempt", [](IO::ReaderTask& task) -> Utils::Expected<void> {
        IO::ReaderMessageReader arguments(task.arguments());
        std::string const what = arguments.getString();
        std::string const parameter = arguments.getString();
        if (auto done = attempt(task, what, parameter); !done)
            return Utils::makeUnexpected(fmt::format("'{}' could not be read: {}", task.path(), done.error()));
        return {};
    });
    return IO::runReaderChild(std::atoi(argv[1]), std::atol(argv[2]));
}
