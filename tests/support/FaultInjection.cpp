/*
 * Checks file writers by running them in forked children under a file-size limit or with fewer
 * capabilities, then looking at what they left on disk. expectDurableWrites() first lets the
 * writer finish once without limits and derives from the size of its output the limits at which it
 * must fail. runInChild() turns the writer's result into an exit code, so that a crash, an
 * exception and a reported failure stay distinct. ScopedFileSizeLimit puts such a limit on the
 * current process instead and takes it back on destruction.
 */
#include "tests/support/FaultInjection.h"
#include "tests/support/FolderSnapshot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <omp.h>

#include <csignal>
#include <set>

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Ombrelix::TestSupport {

namespace {

// Root passes permission checks through these capabilities, so without this a read-only folder
// would not stop its writes. Called in the child only, so the test process keeps its rights.
void dropFileOverrides()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return;
    unsigned const overrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);
    // The capabilities have the numbers 1, 2 and 3, so the mask is 14 and lies in the first of the
    // two 32-bit words.
    data[0].effective &= ~overrides;
    ::syscall(SYS_capset, &header, data);
}

// The marker keeps a file that cannot be opened from comparing equal to an empty one.
QByteArray readAll(QString const& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool writeWhole(QString const& path, std::string const& content)
{
    QFile file(path);
    // QFile buffers, so without flush() a failed write could go unnoticed until the file closes.
    return file.open(QIODevice::WriteOnly) && file.write(content.data(), qint64(content.size())) == qint64(content.size()) && file.flush();
}

std::string const defaultPrevious = "the previous file, which must survive\n";

std::vector<QString> namesIn(QString const& folder)
{
    std::vector<QString> names;
    for (auto const& [name, content] : folderSnapshot(folder))
        names.push_back(name);
    return names;
}

}    // namespace

void singleThreadedAfterFork()
{
    // OpenMP's thread pool does not survive a fork: a child that starts a parallel region with the parent's team size
    // waits for ever for threads it does not have.
    omp_set_num_threads(1);
}

ChildOutcome runInChild(std::function<bool()> const& body, ChildLimits const& limits)
{
    // Output still buffered at the fork would be copied into the child and could appear twice.
    std::fflush(nullptr);
    pid_t const child = ::fork();
    if (child == 0)
    {
        singleThreadedAfterFork();
        // With the signal ignored, a write past the limit fails with an error the writer can
        // report, instead of killing the process.
        std::signal(SIGXFSZ, SIG_IGN);
        if (limits.fileSize)
        {
            struct rlimit limit{*limits.fileSize, *limits.fileSize};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (limits.withoutFileOverrides)
            dropFileOverrides();
        bool succeeded = false;
        // An exception gives exit code 3, which counts neither as reported success (0) nor as
        // reported failure (1). _exit() skips the exit handlers and static destructors inherited
        // from the test process.
        try
        {
            succeeded = body();
        }
        catch (...)
        {
            ::_exit(3);
        }
        ::_exit(succeeded ? 0 : 1);
    }
    // When the fork fails, the defaults (not exited, code -1) match neither reportedSuccess() nor
    // reportedFailure().
    ChildOutcome outcome;
    if (child < 0)
        return outcome;
    int status = 0;
    // A signal arriving in the parent can interrupt the wait; the child is then still to be
    // collected.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    outcome.exited = WIFEXITED(status);
    outcome.exitCode = outcome.exited ? WEXITSTATUS(status) : -1;
    outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return outcome;
}

// The signal is ignored before the limit drops, so no write in between can kill the process. The
// destructor goes the other way round: limit first, handler last.
ScopedFileSizeLimit::ScopedFileSizeLimit(std::uint64_t bytes) : m_previousHandler(std::signal(SIGXFSZ, SIG_IGN))
{
    struct rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    m_previousLimit = limit.rlim_cur;
    // Only the soft limit: the hard one could not be raised again.
    limit.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
}

ScopedFileSizeLimit::~ScopedFileSizeLimit()
{
    struct rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = m_previousLimit;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, m_previousHandler);
}

void expectDurableWrites(WriterCase const& writer)
{
    SCOPED_TRACE(writer.name);
    std::string const previousContent = writer.previous.empty() ? defaultPrevious : writer.previous;
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());

    // The size of a complete write sets the limits that cut it short.
    QString const probeFolder = root.filePath("probe");
    QDir().mkpath(probeFolder);
    std::string const probeTarget = (probeFolder + "/" + QString::fromStdString(writer.fileName)).toStdString();
    ChildOutcome const complete = runInChild([&] { return writer.write(probeTarget); });
    ASSERT_TRUE(complete.reportedSuccess()) << "an unlimited write fails (signal " << complete.signal << ")";
    std::uint64_t written = 0;
    for (auto const& [name, content] : folderSnapshot(probeFolder))
        written = std::max<std::uint64_t>(written, std::uint64_t(content.size()));
    ASSERT_GT(written, 0u);

    // Keeps shortestComplete at 2 or more, so that shortestComplete - 1 below is a real cut and
    // the unsigned subtraction does not wrap.
    ASSERT_GT(written, writer.sizeVariation + 1) << "the complete file is shorter than its variation";
    std::uint64_t const shortestComplete = written - writer.sizeVariation;
    // For 10000 bytes written and a variation of 10, shortestComplete is 9990 and the limits are
    // 0, 1, 7, 3333, 4096, 5000, 5894 and 9989. The set drops duplicates, which small files
    // produce.
    std::set<std::uint64_t> limits{0, 1, 7, written / 3, written / 2, shortestComplete - 1};
    if (shortestComplete > 4096)
        limits.insert({4096, shortestComplete - 4096});
    int round = 0;
    for (std::uint64_t limit : limits)
    {
        SCOPED_TRACE("file-size limit " + std::to_string(limit) + " of " + std::to_string(written));
        QString const folder = root.filePath(QString("limit%1").arg(round++));
        QDir().mkpath(folder);
        QString const target = folder + "/" + QString::fromStdString(writer.fileName);
        ASSERT_TRUE(writeWhole(target, previousContent));
        auto const before = folderSnapshot(folder);
        ChildOutcome const outcome = runInChild([&] { return writer.write(target.toStdString()); }, {limit, false});
        EXPECT_TRUE(outcome.exited) << "the writer's process died with signal " << outcome.signal;
        EXPECT_TRUE(outcome.reportedFailure()) << "exit code " << outcome.exitCode;
        // The snapshot holds names as well as bytes, so a leftover temporary file fails here too.
        EXPECT_EQ(folderSnapshot(folder), before);
    }

    {
        // A writer that opens the target in place follows the link and overwrites the victim. One
        // that renames a finished file over the target replaces the link itself.
        SCOPED_TRACE("a link planted at the target");
        QString const folder = root.filePath("link");
        QString const victim = root.filePath("outside.txt");
        QDir().mkpath(folder);
        ASSERT_TRUE(writeWhole(victim, previousContent));
        QString const target = folder + "/" + QString::fromStdString(writer.fileName);
        ASSERT_TRUE(QFile::link(victim, target));
        ChildOutcome const outcome = runInChild([&] { return writer.write(target.toStdString()); });
        EXPECT_TRUE(outcome.reportedSuccess());
        EXPECT_EQ(readAll(victim).toStdString(), previousContent);
        EXPECT_FALSE(QFileInfo(target).isSymLink());
        EXPECT_EQ(namesIn(folder), namesIn(probeFolder));
    }

    {
        SCOPED_TRACE("a read-only folder");
        QString const folder = root.filePath("readonly");
        QDir().mkpath(folder);
        QString const target = folder + "/" + QString::fromStdString(writer.fileName);
        ASSERT_TRUE(writeWhole(target, previousContent));
        auto const before = folderSnapshot(folder);
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        ChildOutcome const outcome = runInChild([&] { return writer.write(target.toStdString()); }, {std::nullopt, true});
        // Restored before the checks, since QTemporaryDir needs write permission to delete the
        // folder's content.
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        EXPECT_TRUE(outcome.reportedFailure()) << "exit code " << outcome.exitCode << ", signal " << outcome.signal;
        EXPECT_EQ(folderSnapshot(folder), before);
    }
}

}    // namespace Ombrelix::TestSupport
