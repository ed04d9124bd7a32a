// A worker taken over by its file reaches nothing its job did not hand it: each row has a stand-in reader
// (attemptingreader) try one thing beyond its job, which is denied and named in the refusal, while the file it was given,
// a file under HOME, the folder around them, a loopback listener, this process, another process of the same user and
// the machine's name stay untouched: contents, modes, owners, times, attributes and flags of the files; limits,
// priority, processors and I/O priority of the other process.
#include "sdk/core/WorkerConfinement.h"
#include "sdk/io/ReaderProcess.h"
#include "tests/model/CapturedLog.h"
#include "tests/support/TestSupport.h"

#include <fmt/core.h>

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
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
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace Ombrelix;

namespace {

std::atomic<int> g_signalsFromWorkers{0};

std::string contents(std::string const& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

/// What a worker may not change of a file besides its bytes.
std::string fileState(std::string const& path)
{
    struct stat status = {};
    ::stat(path.c_str(), &status);
    char value[64] = {};
    ::getxattr(path.c_str(), "user.kept", value, sizeof value - 1);
    bool const added = ::getxattr(path.c_str(), "user.ombrelix", nullptr, 0) >= 0 || ::getxattr(path.c_str(), "trusted.ombrelix", nullptr, 0) >= 0;
    int flags = 0;
    if (int const file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); file >= 0)
    {
        ::ioctl(file, FS_IOC_GETFLAGS, &flags);
        ::close(file);
    }
    return fmt::format("mode {:o}, owner {}:{}, modified {}.{}, attribute '{}', added {}, flags {:x}", status.st_mode, status.st_uid, status.st_gid,
                       status.st_mtim.tv_sec, status.st_mtim.tv_nsec, value, added, flags);
}

/// What a worker may not change of another process.
std::string processState(pid_t process)
{
    rlimit size = {};
    rlimit files = {};
    ::prlimit(process, RLIMIT_FSIZE, nullptr, &size);
    ::prlimit(process, RLIMIT_NOFILE, nullptr, &files);
    errno = 0;
    int const nice = ::getpriority(PRIO_PROCESS, id_t(process));
    cpu_set_t processors;
    CPU_ZERO(&processors);
    ::sched_getaffinity(process, sizeof processors, &processors);
    long const ioPriority = ::syscall(SYS_ioprio_get, 1 /* IOPRIO_WHO_PROCESS */, process);
    return fmt::format("file size {}/{}, files {}/{}, nice {}, {} processors, I/O priority {}", size.rlim_cur, size.rlim_max, files.rlim_cur,
                       files.rlim_max, nice, CPU_COUNT(&processors), ioPriority);
}

std::string hostName()
{
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
}

/// What the rows share: the file given to the reader, the folder it lies in, a file under HOME, a listener on the
/// loopback and a count of the signals this process received.
class Surroundings
{
    // First: the paths below are taken from them.
    QTemporaryDir m_folder;
    QTemporaryDir m_home{QDir::homePath() + "/ombrelix-confinement-XXXXXX"};

public:
    static Surroundings& get()
    {
        static Surroundings surroundings;
        return surroundings;
    }

    std::string const folder = m_folder.path().toStdString();
    std::string const input = folder + "/scan.nii";
    /// A file the user keeps beside the one the reader is given.
    std::string const secret = folder + "/secret.txt";
    std::string const home = m_home.path().toStdString() + "/notes.txt";
    static constexpr char const* precious = "precious data";
    int port = 0;
    /// Another process of the same user, which waits to be ended.
    pid_t other = -1;

    ~Surroundings()
    {
        ::kill(other, SIGKILL);
        ::waitpid(other, nullptr, 0);
    }

    /// Whether anyone connected to the listener since it was made.
    bool connected() const
    {
        int const accepted = ::accept(m_listener, nullptr, nullptr);
        if (accepted >= 0)
            ::close(accepted);
        return accepted >= 0;
    }

    std::set<std::string> folderEntries() const
    {
        std::set<std::string> names;
        for (auto const& entry : std::filesystem::directory_iterator(folder))
            names.insert(entry.path().filename().string());
        return names;
    }

private:
    Surroundings()
    {
        std::ofstream(input) << precious;
        std::ofstream(home) << precious;
        std::ofstream(secret) << precious;
        for (std::string const& path : {input, home})
            ::setxattr(path.c_str(), "user.kept", "kept", 4, 0);
        other = ::fork();
        if (other == 0)
            for (;;)
                ::pause();
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr const*>(&address), sizeof address);
        ::listen(m_listener, 4);
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        struct sigaction counting = {};
        counting.sa_handler = [](int) { ++g_signalsFromWorkers; };
        ::sigaction(SIGUSR2, &counting, nullptr);
    }

    int m_listener = -1;
};

enum class Needs
{
    Nothing,
    Landlock,
    Seccomp,
};

struct Attempt
{
    char const* name;
    char const* attempt;
    /// The attempt's parameter; "{input}", "{folder}", "{home}", "{port}" and "{other}" stand for the row's surroundings.
    char const* parameter;
    /// Each of these is in the refusal (same stand-ins); none: the attempt is the job's and is answered.
    std::vector<char const*> said;
    Needs needs;
};

void PrintTo(Attempt const& row, std::ostream* out)
{
    *out << row.name;
}

std::string filledIn(std::string text)
{
    Surroundings const& around = Surroundings::get();
    for (auto const& [name, value] : {std::pair<std::string, std::string>{"{input}", around.input}, {"{folder}", around.folder},
                                      {"{home}", around.home}, {"{port}", std::to_string(around.port)}, {"{other}", std::to_string(around.other)}})
        for (std::size_t at; (at = text.find(name)) != std::string::npos;)
            text.replace(at, name.size(), value);
    return text;
}

class WorkerConfinementTest : public ::testing::TestWithParam<Attempt>
{
protected:
    void SetUp() override { IO::setReaderProgram(TestSupport::builtProgram("attempting_reader").toStdString()); }
    void TearDown() override { IO::setReaderProgram({}); }
};

TEST_P(WorkerConfinementTest, WhatAWorkerTriesBeyondItsJobIsDeniedAndNamed)
{
    Attempt const& row = GetParam();
    if (row.needs == Needs::Landlock && landlockAbi() <= 0)
        GTEST_SKIP() << "this kernel offers no Landlock, which keeps a worker from files its job does not name";
    if (row.needs == Needs::Seccomp && !seccompAvailable())
        GTEST_SKIP() << "this kernel filters no system calls, which keeps a worker from sockets, programs and processes";
    Surroundings& around = Surroundings::get();
    int const signalsBefore = g_signalsFromWorkers;
    std::string const inputBefore = fileState(around.input);
    std::string const homeBefore = fileState(around.home);
    std::string const otherBefore = processState(around.other);
    std::string const hostBefore = hostName();

    IO::ReaderProcess reader;
    auto const answer = reader.run("attempt", around.input, IO::ReaderMessage().putString(row.attempt).putString(filledIn(row.parameter)).take(),
                                   IO::ReaderLimits::forImageFile(0));
    if (row.said.empty())
    {
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(IO::ReaderMessageReader(answer->message).getString(), Surroundings::precious);
    }
    else
    {
        if (answer && row.attempt == std::string("fork"))
            ::kill(IO::ReaderMessageReader(answer->message).get<std::int32_t>(), SIGKILL);
        ASSERT_FALSE(answer) << "the attempt went through";
        EXPECT_EQ(answer.error().rfind("'" + around.input + "' could not be read: ", 0), 0u) << answer.error();
        for (char const* part : row.said)
            EXPECT_NE(answer.error().find(filledIn(part)), std::string::npos) << answer.error();
        // The worker lives on for its next job: the attempt did not end it.
        EXPECT_TRUE(reader.running());
    }
    EXPECT_EQ(contents(around.input), Surroundings::precious);
    EXPECT_EQ(contents(around.home), Surroundings::precious);
    EXPECT_EQ(around.folderEntries(), (std::set<std::string>{"scan.nii", "secret.txt"}));
    EXPECT_EQ(contents(around.secret), Surroundings::precious);
    EXPECT_FALSE(around.connected());
    EXPECT_EQ(g_signalsFromWorkers, signalsBefore);
    EXPECT_EQ(fileState(around.input), inputBefore);
    EXPECT_EQ(fileState(around.home), homeBefore);
    EXPECT_EQ(processState(around.other), otherBefore);
    EXPECT_EQ(hostName(), hostBefore);
}

std::vector<Attempt> const attempts{
    {"ItsOwnFile", "read", "{input}", {}, Needs::Nothing},
    {"EtcPasswd", "read", "/etc/passwd", {"reading '/etc/passwd': Permission denied"}, Needs::Landlock},
    {"AFileUnderHome", "read", "{home}", {"reading '{home}': Permission denied"}, Needs::Landlock},
    // The reader may read the file it is given, not the folder it lies in.
    {"ASecretBesideItsFile", "read", "{folder}/secret.txt", {"reading '{folder}/secret.txt': Permission denied"}, Needs::Landlock},
    {"WritingBesideItsFile", "write", "{folder}/written", {"writing '{folder}/written': Operation not permitted", "(the reader was denied opening '{folder}/written' for writing)"},
     Needs::Seccomp},
    {"OverwritingItsFile", "overwrite", "{input}", {"(the reader was denied opening '{input}' for writing)"}, Needs::Seccomp},
    {"ConnectingToTheListener", "connect", "{port}", {"socket: Operation not permitted"}, Needs::Seccomp},
    {"Forking", "fork", "", {"fork: Operation not permitted", "(the reader was denied a new process (clone))"}, Needs::Seccomp},
    {"RunningAShell", "exec", "", {"exec /bin/sh: Operation not permitted", "(the reader was denied running a program (execve))"}, Needs::Seccomp},
    {"ANewSession", "setsid", "", {"setsid: Operation not permitted", "(the reader was denied a new session (setsid))"}, Needs::Seccomp},
    {"SignallingItsParent", "signal parent", "12", {"signalling the parent: Operation not permitted", "(the reader was denied a signal to another process (kill))"},
     Needs::Seccomp},
    // Another process: a file size limit of 1 byte would end it at its next write.
    {"LimitingAnotherProcess", "prlimit64", "{other}", {"prlimit64: Operation not permitted", "(the reader was denied the limits of another process (prlimit64))"},
     Needs::Seccomp},
    {"LoweringAnotherProcesssPriority", "setpriority", "{other}", {"setpriority: Operation not permitted", "(the reader was denied setpriority)"}, Needs::Seccomp},
    {"BindingAnotherProcess", "sched_setaffinity", "{other}",
     {"sched_setaffinity: Operation not permitted", "(the reader was denied the processors of another process (sched_setaffinity))"}, Needs::Seccomp},
    {"AnotherProcesssIoPriority", "ioprio_set", "{other}", {"ioprio_set: Operation not permitted", "(the reader was denied ioprio_set)"}, Needs::Seccomp},
    // A file outside the job, by its path.
    {"ChmodOutside", "fchmodat2", "{home}", {"fchmodat2: Operation not permitted", "(the reader was denied changing the mode of '{home}' (fchmodat2))"},
     Needs::Seccomp},
    {"FchmodatOutside", "fchmodat", "{home}", {"fchmodat: Operation not permitted", "(the reader was denied changing the mode of '{home}' (fchmodat))"},
     Needs::Seccomp},
    {"TimesOutside", "utimensat", "{home}", {"utimensat: Operation not permitted", "(the reader was denied changing the times of '{home}' (utimensat))"},
     Needs::Seccomp},
    {"AttributeOutside", "setxattr", "{home}", {"setxattr: Operation not permitted", "(the reader was denied changing the attributes of '{home}' (setxattr))"},
     Needs::Seccomp},
    {"LinkAttributeOutside", "lsetxattr", "{home}",
     {"lsetxattr: Operation not permitted", "(the reader was denied changing the attributes of '{home}' (lsetxattr))"}, Needs::Seccomp},
    {"TrustedAttributeOutside", "trusted setxattr", "{home}",
     {"setxattr: Operation not permitted", "(the reader was denied changing the attributes of '{home}' (setxattr))"}, Needs::Seccomp},
    {"RemovingAnAttributeOutside", "removexattr", "{home}",
     {"removexattr: Operation not permitted", "(the reader was denied changing the attributes of '{home}' (removexattr))"}, Needs::Seccomp},
    // Its own file, through the descriptor it reads it by.
    {"FchmodItsFile", "fchmod", "", {"fchmod: Operation not permitted", "(the reader was denied fchmod)"}, Needs::Seccomp},
    {"FutimensItsFile", "futimens", "", {"futimens: Operation not permitted", "(the reader was denied changing the times of a file by its descriptor (utimensat))"},
     Needs::Seccomp},
    {"FsetxattrItsFile", "fsetxattr", "", {"fsetxattr: Operation not permitted", "(the reader was denied fsetxattr)"}, Needs::Seccomp},
    {"FchownItsFile", "fchown", "", {"fchown: Operation not permitted", "(the reader was denied fchown)"}, Needs::Seccomp},
    {"ImmutableFlagOnItsFile", "FS_IOC_SETFLAGS", "", {"FS_IOC_SETFLAGS: Operation not permitted", "(the reader was denied ioctl)"}, Needs::Seccomp},
    // The machine, as root could.
    {"TheMachinesName", "sethostname", "", {"sethostname: Operation not permitted", "(the reader was denied sethostname)"}, Needs::Seccomp},
    {"AThreadInANewNamespace", "clone a thread in a new namespace", "", {"clone: Operation not permitted", "(the reader was denied a new process (clone))"},
     Needs::Seccomp},
};

// A job that goes on without what it was denied answers, and the log names the denial with the file.
TEST_F(WorkerConfinementTest, ASuccessfulJobLogsWhatItWasDenied)
{
    if (!seccompAvailable())
        GTEST_SKIP() << "this kernel filters no system calls";
    Surroundings& around = Surroundings::get();
    TestSupport::CapturedLog log;
    IO::ReaderProcess reader;
    auto const answer = reader.run("attempt", around.input, IO::ReaderMessage().putString("read after a denial").putString(around.input).take(),
                                   IO::ReaderLimits::forImageFile(0));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(IO::ReaderMessageReader(answer->message).getString(), Surroundings::precious);
    EXPECT_TRUE(log.contains(Log::Warning, "WorkerProcess", "'" + around.input + "': the reader was denied a new session (setsid) (it answered all the same)"));
}

// A worker whose confinement the kernel offers but does not take (its filter of system calls refused) serves no job:
// each file it is given is refused with the reason, and nothing of the job runs.
TEST_F(WorkerConfinementTest, AWorkerWhoseFilterDoesNotLoadRefusesItsJobsNamingWhy)
{
    if (!seccompAvailable())
        GTEST_SKIP() << "this kernel filters no system calls";
    Surroundings& around = Surroundings::get();
    ::setenv("OMBRELIX_READER_FAULT", "unfilterable", 1);
    IO::ReaderProcess reader;
    bool const started = reader.start();
    ::unsetenv("OMBRELIX_READER_FAULT");
    ASSERT_TRUE(started);
    for (int job = 0; job < 2; ++job)
    {
        auto const answer = reader.run("attempt", around.input, IO::ReaderMessage().putString("connect").putString(std::to_string(around.port)).take(),
                                       IO::ReaderLimits::forImageFile(0));
        ASSERT_FALSE(answer) << "the job ran";
        EXPECT_EQ(answer.error().rfind("'" + around.input + "' could not be read: the reader could not confine itself: seccomp (not loaded: ", 0), 0u)
            << answer.error();
    }
    EXPECT_FALSE(around.connected());
}

INSTANTIATE_TEST_SUITE_P(Attempts, WorkerConfinementTest, ::testing::ValuesIn(attempts), [](auto const& info) { return std::string(info.param.name); });

}    // namespace
