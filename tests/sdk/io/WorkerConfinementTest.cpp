// A worker taken over by its file reaches nothing its job did not hand it: each row has a stand-in reader
// (attemptingreader) try one thing beyond its job, which is denied and named in the refusal, while the file it was given,
// a file under HOME, the folder around them, a loopback listener and this process stay untouched.
#include "sdk/core/WorkerConfinement.h"
#include "sdk/io/ReaderProcess.h"
#include "tests/support/TestSupport.h"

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
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Ombrelix;

namespace {

std::atomic<int> g_signalsFromWorkers{0};

std::string contents(std::string const& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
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
    std::string const input = folder + "/scan.raw";
    std::string const home = m_home.path().toStdString() + "/notes.txt";
    static constexpr char const* precious = "precious data";
    int port = 0;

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
    /// The attempt's parameter; "{input}", "{folder}", "{home}" and "{port}" stand for the row's surroundings.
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
                                      {"{home}", around.home}, {"{port}", std::to_string(around.port)}})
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
    EXPECT_EQ(around.folderEntries(), std::set<std::string>{"scan.raw"});
    EXPECT_FALSE(around.connected());
    EXPECT_EQ(g_signalsFromWorkers, signalsBefore);
}

std::vector<Attempt> const attempts{
    {"ItsOwnFile", "read", "{input}", {}, Needs::Nothing},
    {"EtcPasswd", "read", "/etc/passwd", {"reading '/etc/passwd': Permission denied"}, Needs::Landlock},
    {"AFileUnderHome", "read", "{home}", {"reading '{home}': Permission denied"}, Needs::Landlock},
    {"WritingBesideItsFile", "write", "{folder}/written", {"writing '{folder}/written': Operation not permitted", "(the reader was denied opening '{folder}/written' for writing)"},
     Needs::Seccomp},
    {"OverwritingItsFile", "overwrite", "{input}", {"(the reader was denied opening '{input}' for writing)"}, Needs::Seccomp},
    {"ConnectingToTheListener", "connect", "{port}", {"socket: Operation not permitted"}, Needs::Seccomp},
    {"Forking", "fork", "", {"fork: Operation not permitted", "(the reader was denied a new process (clone))"}, Needs::Seccomp},
    {"RunningAShell", "exec", "", {"exec /bin/sh: Operation not permitted", "(the reader was denied running a program (execve))"}, Needs::Seccomp},
    {"ANewSession", "setsid", "", {"setsid: Operation not permitted", "(the reader was denied a new session (setsid))"}, Needs::Seccomp},
    {"SignallingItsParent", "signal parent", "12", {"signalling the parent: Operation not permitted", "(the reader was denied a signal to another process (kill))"},
     Needs::Seccomp},
};

INSTANTIATE_TEST_SUITE_P(Attempts, WorkerConfinementTest, ::testing::ValuesIn(attempts), [](auto const& info) { return std::string(info.param.name); });

}    // namespace
