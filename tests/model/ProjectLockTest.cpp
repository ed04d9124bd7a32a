/*
 * Checks the lock file that marks a project folder as in use: who gets it, what it records, when
 * it counts as stale and when it goes away. Each test has its own temporary folder, takes the lock
 * through acquire or acquireReplacingStale, and looks at the result through find or by reading the
 * file itself. The lock lasts as long as the returned pointer, so the tests end it with a scope,
 * reset() or release(). The last test starts helper processes that compete for one lock, kills the
 * winner and lets a second group compete for what it left.
 */
#include "model/ProjectLock.h"
#include "tests/support/FaultInjection.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace Ombrelix {
namespace {

using TestSupport::ChildLimits;
using TestSupport::ChildOutcome;
using TestSupport::runInChild;

// A failed assertion returns from this helper only, so the calling test carries on with the
// failure recorded. The content is flushed when `file` goes out of scope, so the file is complete
// once the call returns.
void writeLockFile(QString const& path, QByteArray const& content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// A file that cannot be opened reads as empty, so a match with non-empty content also proves that
// the file exists.
QByteArray readLockFile(QString const& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class ProjectLockTest : public ::testing::Test
{
protected:
    // A subfolder rather than the temporary directory itself, so that tests can rename it and put
    // siblings such as `moved` or the start files beside it.
    QString folder() const { return m_dir.path() + "/project"; }
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(folder())); }

    QTemporaryDir m_dir;
};

TEST_F(ProjectLockTest, IsTakenOnceRecordsItsOwnerAndGoesWithItsHolder)
{
    ProjectLock::Outcome outcome;
    {
        std::unique_ptr<ProjectLock> lock = ProjectLock::acquire(folder(), outcome);
        ASSERT_TRUE(lock);
        EXPECT_EQ(outcome, ProjectLock::Outcome::Taken);
        EXPECT_TRUE(QFile::exists(folder() + "/lock"));

        std::optional<ProjectLock::Found> const found = ProjectLock::find(folder());
        ASSERT_TRUE(found && found->owner);
        EXPECT_EQ(found->owner->processId, ::getpid());
        EXPECT_EQ(found->owner->hostName, QSysInfo::machineHostName());
        EXPECT_FALSE(found->isStale());
        EXPECT_TRUE(found->owner->description().contains(QString("process %1 on host").arg(::getpid())));

        // A second attempt from the same process is refused like one from a stranger: the lock is
        // not recursive.
        EXPECT_FALSE(ProjectLock::acquire(folder(), outcome));
        EXPECT_EQ(outcome, ProjectLock::Outcome::Held);
    }
    EXPECT_FALSE(ProjectLock::find(folder()));
}

TEST_F(ProjectLockTest, IsRemovedOnlyByItsCreator)
{
    ProjectLock::Outcome outcome;
    std::unique_ptr<ProjectLock> lock = ProjectLock::acquire(folder(), outcome);
    ASSERT_TRUE(lock);
    // Another instance forced loading and took the lock meanwhile.
    ASSERT_TRUE(ProjectLock::forceRemove(folder()));
    // The path now holds a file that `lock` did not create, under the same name. Releasing by name
    // alone would delete the other instance's lock.
    writeLockFile(folder() + "/lock", "pid=1\nhost=elsewhere\n");
    lock->release();
    EXPECT_EQ(readLockFile(folder() + "/lock"), "pid=1\nhost=elsewhere\n");
}

/// Sets the time of the entry at `path` itself (a FIFO or a link too) `seconds` back.
void age(QString const& path, int seconds)
{
    timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= seconds;
    // utimensat takes the access time first and the modification time second; both are set to the
    // same moment.
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST_F(ProjectLockTest, ALockIsStaleOnlyWhenItsOwnerIsKnownToBeGone)
{
    struct Case
    {
        char const* name;
        QByteArray content;
        // Whether find() can read an owner from the content. In the cases without one, `stale` is
        // false too.
        bool hasOwner;
        bool stale;
        int ageSeconds = 0;
        bool fifo = false;
    };
    // A process id above the kernel's limit never runs.
    QByteArray const host = QSysInfo::machineHostName().toUtf8();
    // A lock that names no owner may be an older version's, which writes empty locks: held however old it is.
    int const longAgo = 3600;
    // A lock is stale here only if it names this host and a process known to be gone. The id
    // 99999999 is stale under this host's name but not under another's, where it cannot be looked
    // up. The last case names this running process but with start=1, so the id must have passed
    // from an earlier process to this one.
    std::vector<Case> const cases = {
        {"empty file being written", "", false, false},
        {"garbage just written", "\x01\x02 not a lock", false, false},
        {"empty file of long ago", "", false, false, longAgo},
        {"garbage of long ago", "\x01\x02 not a lock", false, false, longAgo},
        {"a FIFO planted as the lock", "", false, false, longAgo, true},
        {"gone process on this host", "pid=99999999\nhost=" + host + "\ntime=2026-01-01T00:00:00.000Z\n", true, true},
        {"gone process on another host", "pid=99999999\nhost=other-" + host + "\n", true, false, longAgo},
        {"running process on this host", "pid=" + QByteArray::number(::getpid()) + "\nhost=" + host + "\n", true, false, longAgo},
        {"reused process id", "pid=" + QByteArray::number(::getpid()) + "\nhost=" + host + "\nstart=1\n", true, true},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        QString const path = folder() + "/lock";
        if (c.fifo)
            ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
        else
            writeLockFile(path, c.content);
        if (c.ageSeconds > 0)
            age(path, c.ageSeconds);
        std::optional<ProjectLock::Found> const found = ProjectLock::find(folder());
        ASSERT_TRUE(found);
        EXPECT_EQ(found->owner.has_value(), c.hasOwner);
        EXPECT_EQ(found->isStale(), c.stale);
        if (!c.hasOwner)
        {
            EXPECT_TRUE(found->description().startsWith("an unknown process")) << found->description().toStdString();
        }

        ProjectLock::Outcome outcome;
        std::optional<ProjectLock::Found> replaced;
        std::unique_ptr<ProjectLock> lock = ProjectLock::acquireReplacingStale(folder(), outcome, replaced);
        // Replacing must succeed for the stale cases and no others, and `replaced` is filled only
        // when a lock was in fact replaced.
        EXPECT_EQ(bool(lock), c.stale);
        EXPECT_EQ(replaced.has_value(), c.stale);
        if (c.stale)
        {
            std::optional<ProjectLock::Found> const now = ProjectLock::find(folder());
            ASSERT_TRUE(now && now->owner);
            EXPECT_EQ(now->owner->processId, ::getpid());
        }
        else if (!c.fifo)
        {
            // A refused attempt leaves the file byte for byte as it was. The FIFO is left out
            // because opening one for reading waits for a writer.
            EXPECT_EQ(readLockFile(path), c.content);
        }
        // The lock is given up before the path is cleared for the next case. A file left behind
        // would make mkfifo fail, and a FIFO left behind would block the next write.
        lock.reset();
        QFile::remove(path);
    }
}

TEST_F(ProjectLockTest, ALockWhoseRecordCannotBeWrittenIsNotTakenAndLeavesNothing)
{
    // A full disk: the record would come up short.
    ChildOutcome const outcome = runInChild(
        [&] {
            ProjectLock::Outcome result;
            return !ProjectLock::acquire(folder(), result) && result == ProjectLock::Outcome::NotCreatable;
        },
        ChildLimits{0});
    EXPECT_TRUE(outcome.reportedSuccess());
    // Hidden and System entries are listed as well, so a leftover dot file or special file would
    // also fail the test.
    EXPECT_EQ(QDir(folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), QStringList());
}

TEST_F(ProjectLockTest, FollowsTheProjectFolderWhenItMoves)
{
    ProjectLock::Outcome outcome;
    std::unique_ptr<ProjectLock> lock = ProjectLock::acquire(folder(), outcome);
    ASSERT_TRUE(lock);
    QString const moved = m_dir.path() + "/moved";
    ASSERT_TRUE(QDir().rename(folder(), moved));
    // The rename carried the lock file along, so the lock only has to take on the new path.
    lock->followFolder(moved);
    EXPECT_EQ(lock->path(), moved + "/lock");

    // A move that copied the folder without its lock file: the lock is taken again at the new place.
    QString const copied = m_dir.path() + "/copied";
    ASSERT_TRUE(QDir().mkpath(copied));
    lock->followFolder(copied);
    EXPECT_TRUE(QFile::exists(copied + "/lock"));
    // The lock at the former place must go, or that folder would look in use although its holder
    // has left.
    EXPECT_FALSE(QFile::exists(moved + "/lock"));
    lock.reset();
    EXPECT_FALSE(QFile::exists(copied + "/lock"));
}

TEST_F(ProjectLockTest, AMissingFolderCannotBeLocked)
{
    ProjectLock::Outcome outcome;
    EXPECT_FALSE(ProjectLock::acquire(m_dir.path() + "/missing", outcome));
    // The outcome tells a folder that cannot hold a lock from one that somebody else has locked.
    EXPECT_EQ(outcome, ProjectLock::Outcome::NotCreatable);
}

/// Processes that try to take the lock at the same moment.
class LockRace
{
public:
    // Launches the processes before the start file exists. run() creates that file as the signal,
    // so start-up time does not decide the race; each race therefore needs a start file name of
    // its own.
    LockRace(QString folder, QString startFile, char const* mode, int count) : m_startFile(std::move(startFile))
    {
        for (int i = 0; i < count; ++i)
        {
            auto process = std::make_unique<QProcess>();
            process->start(TestSupport::builtProgram("project_lock_holder"), {folder, mode, m_startFile});
            EXPECT_TRUE(process->waitForStarted());
            m_processes.push_back(std::move(process));
        }
    }
    ~LockRace()
    {
        // Closing the channel gives the helper end of input. Waiting lets it finish by itself,
        // since destroying a QProcess that still runs kills it.
        for (auto& process : m_processes)
        {
            process->closeWriteChannel();
            process->waitForFinished();
        }
    }

    /// Starts them all and returns each one's answer.
    std::vector<QString> run()
    {
        writeLockFile(m_startFile, "go");
        std::vector<QString> answers;
        for (auto& process : m_processes)
        {
            // Waits up to 20 seconds for each process. A silent one adds an empty string, so
            // answers keep the order of the processes and an index into them also fits process().
            process->waitForReadyRead(20000);
            answers.push_back(QString::fromUtf8(process->readLine()).trimmed());
        }
        return answers;
    }

    QProcess& process(std::size_t index) { return *m_processes[index]; }

private:
    QString m_startFile;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

TEST_F(ProjectLockTest, OfProcessesStartedTogetherExactlyOneGetsTheLockAndAKilledOneLeavesAStaleLock)
{
    std::size_t winner = 0;
    qint64 winnerId = 0;
    {
        LockRace race(folder(), m_dir.path() + "/go1", "acquire", 6);
        std::vector<QString> const answers = race.run();
        // This has to stop the test on failure: without a "taken", the index computed below would
        // be 6, one past the last process.
        ASSERT_EQ(std::count(answers.begin(), answers.end(), "taken"), 1) << answers.front().toStdString();
        EXPECT_EQ(std::count(answers.begin(), answers.end(), "held"), 5);
        winner = std::size_t(std::find(answers.begin(), answers.end(), "taken") - answers.begin());
        // Read before the kill, because QProcess reports 0 as the id once the process has ended.
        winnerId = race.process(winner).processId();
        ::kill(pid_t(winnerId), SIGKILL);
        // SIGKILL gives the holder no chance to remove its lock. Until the process is reaped its
        // id still exists, so the staleness check has to come after this wait.
        race.process(winner).waitForFinished();
    }
    std::optional<ProjectLock::Found> const left = ProjectLock::find(folder());
    ASSERT_TRUE(left && left->owner);
    EXPECT_EQ(left->owner->processId, winnerId);
    EXPECT_TRUE(left->isStale());

    LockRace replacers(folder(), m_dir.path() + "/go2", "replace", 6);
    std::vector<QString> const answers = replacers.run();
    QString const replacedIt = "taken replacing " + QString::number(winnerId);
    // All six find the same stale lock, but only one may replace it. A contender that removed the
    // lock just put there by another would produce a second winner.
    EXPECT_EQ(std::count(answers.begin(), answers.end(), replacedIt), 1);
    EXPECT_EQ(std::count(answers.begin(), answers.end(), "held"), 5);
    std::optional<ProjectLock::Found> const now = ProjectLock::find(folder());
    ASSERT_TRUE(now && now->owner);
    // The new owner is still running, as `replacers` closes its input only at the end of the test.
    EXPECT_FALSE(now->isStale());
}

}    // namespace
}    // namespace Ombrelix
