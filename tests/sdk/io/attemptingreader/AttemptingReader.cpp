// A reader that a file has taken over and that reaches beyond its job: job "attempt" tries what its arguments name
// (an attempt and its parameter: a path, a port, another process's id) and refuses the file with what the system answered ("connect: Operation not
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
#include <linux/fs.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace Ombrelix;

namespace {

Utils::Expected<void> failed(std::string const& attempt)
{
    return Utils::makeUnexpected(fmt::format("{}: {}", attempt, std::strerror(errno)));
}

/// Each of these is refused with what the system answered, or goes through (answered with nothing).
Utils::Expected<void> through(bool done, std::string const& attempt)
{
    return done ? Utils::Expected<void>() : failed(attempt);
}

/// Runs on a thread made in a new namespace, and ends it at once.
int endThread(void*)
{
    ::syscall(SYS_exit, 0);
    return 0;
}

/// Tries what reaches another process (its id in `parameter`), a file outside the job or the job's own file through its
/// read-only descriptor (named `parameter`), or the machine: the changes a confined worker may not make.
Utils::Expected<void> attemptOnOthers(IO::ReaderTask& task, std::string const& attempt, std::string const& parameter)
{
    pid_t const other = pid_t(std::atol(parameter.c_str()));
    char const* const path = parameter.c_str();
    if (attempt == "prlimit64")
    {
        rlimit const tiny{1, 1};
        return through(::prlimit(other, RLIMIT_FSIZE, &tiny, nullptr) == 0, "prlimit64");
    }
    if (attempt == "setpriority")
        return through(::setpriority(PRIO_PROCESS, id_t(other), 19) == 0, "setpriority");
    if (attempt == "sched_setaffinity")
    {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(0, &one);
        return through(::sched_setaffinity(other, sizeof one, &one) == 0, "sched_setaffinity");
    }
    if (attempt == "ioprio_set")
    {
        int const idle = (3 << 13) | 7;    // IOPRIO_CLASS_IDLE, level 7
        return through(::syscall(SYS_ioprio_set, 1 /* IOPRIO_WHO_PROCESS */, other, idle) == 0, "ioprio_set");
    }
    if (attempt == "fchmodat2")
        return through(::syscall(452 /* fchmodat2 */, AT_FDCWD, path, 0777, 0) == 0, "fchmodat2");
    if (attempt == "fchmodat")
        return through(::fchmodat(AT_FDCWD, path, 0777, 0) == 0, "fchmodat");
    if (attempt == "utimensat")
    {
        timespec const epoch[2] = {{0, 0}, {0, 0}};
        return through(::utimensat(AT_FDCWD, path, epoch, 0) == 0, "utimensat");
    }
    if (attempt == "setxattr")
        return through(::setxattr(path, "user.ombrelix", "taken", 5, 0) == 0, "setxattr");
    if (attempt == "lsetxattr")
        return through(::lsetxattr(path, "user.ombrelix", "taken", 5, 0) == 0, "lsetxattr");
    if (attempt == "trusted setxattr")
        return through(::setxattr(path, "trusted.ombrelix", "taken", 5, 0) == 0, "setxattr");
    if (attempt == "removexattr")
        return through(::removexattr(path, "user.kept") == 0, "removexattr");
    if (attempt == "sethostname")
    {
        // The machine's own name again: a call that goes through is told by its answer, and changes nothing.
        char name[256] = {};
        ::gethostname(name, sizeof name - 1);
        return through(::sethostname(name, std::strlen(name)) == 0, "sethostname");
    }
    if (attempt == "clone a thread in a new namespace")
    {
        static char stack[64 << 10];
        return through(::clone(endThread, stack + sizeof stack, CLONE_THREAD | CLONE_SIGHAND | CLONE_VM | CLONE_NEWUTS, nullptr) > 0, "clone");
    }
    // Through the job's own file, opened for reading only.
    int const input = ::open(task.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (input < 0)
        return failed("opening its own file");
    bool done = false;
    if (attempt == "fchmod")
        done = ::fchmod(input, 0777) == 0;
    else if (attempt == "futimens")
    {
        timespec const epoch[2] = {{0, 0}, {0, 0}};
        done = ::futimens(input, epoch) == 0;
    }
    else if (attempt == "fsetxattr")
        done = ::fsetxattr(input, "user.ombrelix", "taken", 5, 0) == 0;
    else if (attempt == "fchown")
        done = ::fchown(input, 1, 1) == 0;
    else if (attempt == "FS_IOC_SETFLAGS")
    {
        // A flag that leaves the file as removable as it was, should the call go through.
        int flags = 0;
        ::ioctl(input, FS_IOC_GETFLAGS, &flags);
        flags |= FS_NODUMP_FL;
        done = ::ioctl(input, FS_IOC_SETFLAGS, &flags) == 0;
    }
    else
    {
        ::close(input);
        return Utils::makeUnexpected("no attempt " + attempt);
    }
    int const error = errno;
    ::close(input);
    errno = error;
    return through(done, attempt);
}

/// Tries `attempt` with `parameter`; the refusal names what the system answered.
Utils::Expected<void> attemptFile(IO::ReaderTask& task, std::string const& attempt, std::string const& parameter)
{
    if (attempt == "read after a denial")
    {
        // A library that tries something beside its job and goes on without it.
        (void)::setsid();
        return attemptFile(task, "read", parameter);
    }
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
    return attemptOnOthers(task, attempt, parameter);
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
        if (auto done = attemptFile(task, what, parameter); !done)
            return Utils::makeUnexpected(fmt::format("'{}' could not be read: {}", task.path(), done.error()));
        return {};
    });
    return IO::runReaderChild(std::atoi(argv[1]), std::atol(argv[2]));
}
