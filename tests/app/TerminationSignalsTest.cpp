#include "app/TerminationSignals.h"

#include "model/ProjectLock.h"
#include "sdk/io/RasterFileJob.h"
#include "sdk/io/ReaderProcess.h"
#include "tests/support/DamagedFiles.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

#include <sys/types.h>

namespace Ombrelix::AppTests {
namespace {

void say(char const* text)
{
    std::fputs(text, stderr);
    std::fflush(stderr);
}

/// A folder that a death test's child, which runs the test again from its start, shares with the parent: the parent
/// makes it and names it to the child through the environment variable `variable`.
class FolderOfTheParent
{
public:
    explicit FolderOfTheParent(char const* variable) : m_variable(variable), m_path(qEnvironmentVariable(variable))
    {
        if (!m_path.isEmpty())
            return;
        m_path = m_made.emplace().path();
        qputenv(variable, m_path.toUtf8());
    }
    ~FolderOfTheParent()
    {
        if (m_made)
            qunsetenv(m_variable);
    }
    FolderOfTheParent(FolderOfTheParent const&) = delete;
    FolderOfTheParent& operator=(FolderOfTheParent const&) = delete;

    QString const& path() const { return m_path; }
    bool inParent() const { return m_made.has_value(); }

private:
    char const* m_variable;
    std::optional<QTemporaryDir> m_made;
    QString m_path;
};

// Released once, on the GUI thread, and the process still ends the way it was asked to.
TEST(TerminationSignals, ReleaseRunsBeforeTheProcessEndsBySignalOrByExit)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Dadoru::TerminationSignals const ending([] { say("released on signal\n"); });
            std::raise(SIGTERM);
            for (int i = 0; i < 100; ++i)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "released on signal");
    // A release that takes longer than the GUI thread had to take the signal up (a server's lock given back on a
    // loaded machine) is waited for.
    EXPECT_EXIT(
        {
            Dadoru::TerminationSignals const ending([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(Dadoru::TerminationSignals::gracePeriodMs + 500));
                say("released after a slow request\n");
            });
            std::raise(SIGTERM);
            for (int i = 0; i < 100; ++i)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "released after a slow request");
    // Qt leaves through exit() when the display connection breaks, as when the window manager kills the window.
    EXPECT_EXIT(
        {
            Dadoru::TerminationSignals const ending([] { say("released at exit\n"); });
            std::exit(7);
        },
        ::testing::ExitedWithCode(7), "released at exit");
    EXPECT_EXIT(
        {
            { Dadoru::TerminationSignals const ended([] { say("released too late\n"); }); }
            say("nothing held\n");
            std::exit(7);
        },
        ::testing::ExitedWithCode(7), ::testing::AllOf(::testing::HasSubstr("nothing held"), ::testing::Not(::testing::HasSubstr("too late"))));
}

// A GUI thread that does not come back to its event loop (starting, reading a large file) does not keep the program
// alive: it ends by the signal within about a second, says so, and leaves no project lock behind.
TEST(TerminationSignals, ABusyGuiThreadDoesNotDelayTheEnd)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child takes the lock in the parent's folder.
    FolderOfTheParent const shared("OMBRELIX_TEST_LOCKED_FOLDER");
    QString const& folder = shared.path();
    for (bool const nested : {false, true})
    {
        SCOPED_TRACE(nested ? "the main loop's inside the start-up's" : "one");
        EXPECT_EXIT(
            {
                Dadoru::TerminationSignals const startup({});
                std::optional<Dadoru::TerminationSignals> mainLoop;
                if (nested)
                    mainLoop.emplace([] { say("released on the GUI thread\n"); });
                ProjectLock::Outcome outcome;
                auto const lock = ProjectLock::acquire(folder, outcome);
                if (!lock)
                    std::exit(3);
                std::raise(SIGTERM);
                // Busy for longer than any test waits: only the watching thread can end it.
                std::this_thread::sleep_for(std::chrono::seconds(30));
                std::exit(0);
            },
            ::testing::KilledBySignal(SIGTERM), "Ending on signal 15 without saving");
        EXPECT_FALSE(QFileInfo::exists(ProjectLock::lockPath(folder)));
    }
}

/// Whether process `pid` has ended within `limit` (a zombie has: nothing of it runs).
bool endsWithin(pid_t pid, std::chrono::seconds limit)
{
    auto const end = std::chrono::steady_clock::now() + limit;
    for (;;)
    {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line) || line.substr(line.rfind(')') + 2, 1) == "Z")
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Ended by a signal, which runs no exit handler, the program leaves none of its readers of outside files behind, nor
// a process that a reader forked: here a reader taken over by its file, which forks and does not end what it forked.
TEST(TerminationSignals, NoReaderNorWhatItForkedOutlivesTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child writes into the parent's folder.
    FolderOfTheParent const shared("OMBRELIX_TEST_READER_FOLDER");
    std::string const file = shared.path().toStdString() + "/fork.nii";
    TestSupport::writeBytes(file, "fork\n");
    for (int const signal : {SIGTERM, SIGINT, SIGHUP})
    {
        SCOPED_TRACE(signal);
        EXPECT_EXIT(
            {
                IO::setReaderProgram(TestSupport::builtProgram("hostile_reader").toStdString());
                Dadoru::TerminationSignals const ending({});
                IO::ReaderProcess reader;
                auto const forked = reader.run(IO::rasterFileJob, file, IO::ReaderMessage().put(IO::RasterFileFormat::Nifti).take(), {0, 60, 60});
                if (forked || forked.error() != "forked")
                    std::exit(3);
                // The reader is the forked process's parent.
                pid_t forkedPid = 0;
                std::ifstream(file + ".pid") >> forkedPid;
                std::ifstream stat("/proc/" + std::to_string(forkedPid) + "/stat");
                std::string line;
                std::getline(stat, line);
                std::ofstream(file + ".reader") << std::stoi(line.substr(line.rfind(')') + 4)) << '\n';
                std::raise(signal);
                std::this_thread::sleep_for(std::chrono::seconds(30));
                std::exit(0);
            },
            ::testing::KilledBySignal(signal), "Ending on signal");
        // A child running this test again passes over the death tests before its own and checks nothing of them.
        if (!shared.inParent())
            continue;
        pid_t forkedPid = 0;
        pid_t readerPid = 0;
        ASSERT_TRUE(std::ifstream(file + ".pid") >> forkedPid);
        ASSERT_TRUE(std::ifstream(file + ".reader") >> readerPid);
        EXPECT_TRUE(endsWithin(readerPid, std::chrono::seconds(5)));
        EXPECT_TRUE(endsWithin(forkedPid, std::chrono::seconds(5)));
        if (!endsWithin(forkedPid, std::chrono::seconds(0)))
            ::kill(forkedPid, SIGKILL);
        std::remove((file + ".pid").c_str());
        std::remove((file + ".reader").c_str());
    }
}

}    // namespace
}    // namespace Ombrelix::AppTests
