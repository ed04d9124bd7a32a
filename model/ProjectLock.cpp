#include "model/ProjectLock.h"

#include "sdk/core/AtomicFile.h"
#include "sdk/core/Log.h"
#include "sdk/core/RegularFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <vector>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace Ombrelix {

namespace {

constexpr char const* logCategory = "Dadoru.ProjectLock";

/// The locks this process holds, for releaseEveryHeld.
std::mutex heldLocksMutex;
std::vector<ProjectLock*> heldLocks;

/// When a process started, in clock ticks since boot; 0 where that cannot be read.
qint64 processStartTicks(qint64 processId)
{
    QFile stat(QString("/proc/%1/stat").arg(processId));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    QByteArray const line = stat.readAll();
    // The command name in parentheses may hold blanks; the fields after it are plain numbers.
    int const end = line.lastIndexOf(')');
    if (end < 0)
        return 0;
    QList<QByteArray> const fields = line.mid(end + 2).split(' ');
    // Field 22 of the file (starttime) is the 20th after the command name.
    return fields.size() > 19 ? fields[19].toLongLong() : 0;
}

bool processExists(qint64 processId)
{
    return processId > 0 && (::kill(pid_t(processId), 0) == 0 || errno == EPERM);
}

QByteArray recordOf(ProjectLock::Owner const& owner)
{
    return "pid=" + QByteArray::number(owner.processId) + "\nhost=" + owner.hostName.toUtf8() +
           "\ntime=" + owner.time.toString(Qt::ISODateWithMs).toUtf8() + "\nstart=" + QByteArray::number(owner.processStart) + "\n";
}

std::optional<ProjectLock::Owner> ownerOf(QByteArray const& record)
{
    ProjectLock::Owner owner;
    for (QByteArray const& line : record.split('\n'))
    {
        int const separator = line.indexOf('=');
        if (separator < 0)
            continue;
        QByteArray const key = line.left(separator);
        QByteArray const value = line.mid(separator + 1);
        if (key == "pid")
            owner.processId = value.toLongLong();
        else if (key == "host")
            owner.hostName = QString::fromUtf8(value);
        else if (key == "time")
            owner.time = QDateTime::fromString(QString::fromUtf8(value), Qt::ISODateWithMs);
        else if (key == "start")
            owner.processStart = value.toLongLong();
    }
    if (owner.processId <= 0 || owner.hostName.isEmpty())
        return std::nullopt;
    return owner;
}

ProjectLock::Owner thisProcess()
{
    qint64 const processId = ::getpid();
    return {processId, QSysInfo::machineHostName(), QDateTime::currentDateTimeUtc(), processStartTicks(processId)};
}

/// When the entry at `path` itself (a link is not followed) was last changed; invalid when there is none.
QDateTime entryModified(QString const& path)
{
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return {};
    return QDateTime::fromMSecsSinceEpoch(qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000, Qt::UTC);
}

/// The record of the lock file at `path`: nothing when there is no file or it cannot be read. Only a regular file is
/// read, so that a FIFO planted as the lock never blocks.
std::optional<QByteArray> readRecord(QString const& path)
{
    QFile file;
    if (!Filesystem::openRegularFile(file, QFile::encodeName(path).toStdString()))
        return std::nullopt;
    return file.read(4096);
}

QByteArray encoded(QString const& path)
{
    return QFile::encodeName(path);
}

/// A file under a fresh hidden name in `folder` holding the whole `record`, synced; nothing when it cannot be written
/// completely (a full disk), with nothing left behind.
std::optional<QByteArray> writeRecordFile(QString const& folder, QByteArray const& record)
{
    auto fresh = Filesystem::createUnderFreshName(
        [&] { return encoded(folder + QString("/.lock.%1.tmp").arg(QRandomGenerator::system()->generate64(), 16, 16, QChar('0'))).toStdString(); },
        [](std::string const& path) { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644); });
    if (!fresh)
        return std::nullopt;
    QByteArray const path = QByteArray::fromStdString(fresh->path);
    bool const written = ::write(fresh->descriptor, record.constData(), size_t(record.size())) == record.size() && ::fsync(fresh->descriptor) == 0;
    if (::close(fresh->descriptor) != 0 || !written)
    {
        Log::warn(logCategory, "Could not write the lock record beside {}", folder.toStdString());
        ::unlink(path.constData());
        return std::nullopt;
    }
    return path;
}

/// Puts a lock file holding `record` at `path` only when no lock file exists there: the record is written under a
/// private name and linked into place in one step, so that of two processes exactly one gets the lock and the file
/// is never seen empty or half written.
ProjectLock::Outcome createExclusively(QString const& path, QByteArray const& record)
{
    std::optional<QByteArray> const written = writeRecordFile(QFileInfo(path).path(), record);
    if (!written)
        return ProjectLock::Outcome::NotCreatable;
    int const linked = ::link(written->constData(), encoded(path).constData());
    int const error = errno;
    ::unlink(written->constData());
    if (linked == 0)
        return ProjectLock::Outcome::Taken;
    if (error == EEXIST)
        return ProjectLock::Outcome::Held;
    if (error != EPERM && error != EOPNOTSUPP && error != ENOSYS)
        return ProjectLock::Outcome::NotCreatable;
    // A file system without hard links: the file is created exclusively and written at once.
    int const descriptor = ::open(encoded(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (descriptor < 0)
        return errno == EEXIST ? ProjectLock::Outcome::Held : ProjectLock::Outcome::NotCreatable;
    bool const complete = ::write(descriptor, record.constData(), size_t(record.size())) == record.size();
    if (::close(descriptor) == 0 && complete)
        return ProjectLock::Outcome::Taken;
    ::unlink(encoded(path).constData());
    return ProjectLock::Outcome::NotCreatable;
}

/// What the lock file at `path` says, with the record it was read from in `record`; nothing when there is none.
std::optional<ProjectLock::Found> inspect(QString const& path, std::optional<QByteArray>& record)
{
    QDateTime const modified = entryModified(path);
    if (!modified.isValid())
        return std::nullopt;
    record = readRecord(path);
    return ProjectLock::Found{record ? ownerOf(*record) : std::nullopt, modified};
}

/// Replaces the lock file of `folder`, while it still holds `staleRecord` (nothing for an unreadable one), by one
/// holding `record`, in one step (a rename), so that the lock never goes missing in between. Replacers hold an
/// advisory lock on the folder meanwhile (released by the system when a process dies): of several processes that
/// found the same stale lock only the first replaces it. True when this call replaced it.
bool replaceStale(QString const& folder, std::optional<QByteArray> const& staleRecord, QByteArray const& record)
{
    QString const path = ProjectLock::lockPath(folder);
    std::optional<QByteArray> const fresh = writeRecordFile(folder, record);
    if (!fresh)
        return false;
    bool replaced = false;
    int const directory = ::open(encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0 && ::flock(directory, LOCK_EX) == 0)
    {
        replaced = entryModified(path).isValid() && readRecord(path) == staleRecord && ::rename(fresh->constData(), encoded(path).constData()) == 0;
        ::flock(directory, LOCK_UN);
    }
    if (directory >= 0)
        ::close(directory);
    if (!replaced)
        ::unlink(fresh->constData());
    return replaced;
}

}    // namespace

bool ProjectLock::Found::isStale() const
{
    return owner && owner->isGone();
}

QString ProjectLock::Found::description() const
{
    if (owner)
        return owner->description();
    return QString("an unknown process (the lock file names no owner; it was changed %1)").arg(modified.toLocalTime().toString(Qt::ISODate));
}

QString ProjectLock::Owner::description() const
{
    return QString("process %1 on host %2 since %3").arg(processId).arg(hostName, time.toLocalTime().toString(Qt::ISODate));
}

bool ProjectLock::Owner::isGone() const
{
    if (hostName != QSysInfo::machineHostName())
        return false;
    if (!processExists(processId))
        return true;
    qint64 const runningStart = processStartTicks(processId);
    return processStart != 0 && runningStart != 0 && runningStart != processStart;
}

QString ProjectLock::lockPath(QString const& folder)
{
    return folder + "/lock";
}

std::unique_ptr<ProjectLock> ProjectLock::acquire(QString const& folder, Outcome& outcome)
{
    QString const path = lockPath(folder);
    QByteArray const record = recordOf(thisProcess());
    outcome = createExclusively(path, record);
    if (outcome != Outcome::Taken)
        return nullptr;
    return std::unique_ptr<ProjectLock>(new ProjectLock(path, record));
}

std::unique_ptr<ProjectLock> ProjectLock::acquireReplacingStale(QString const& folder, Outcome& outcome, std::optional<Found>& replaced)
{
    replaced.reset();
    // A few rounds: a lock found stale may vanish or be replaced by another process meanwhile.
    for (int round = 0; round < 4; ++round)
    {
        if (std::unique_ptr<ProjectLock> lock = acquire(folder, outcome); lock || outcome != Outcome::Held)
            return lock;
        std::optional<QByteArray> staleRecord;
        std::optional<Found> const found = inspect(lockPath(folder), staleRecord);
        if (!found)
            continue;
        if (!found->isStale())
            return nullptr;
        QByteArray const record = recordOf(thisProcess());
        if (replaceStale(folder, staleRecord, record))
        {
            outcome = Outcome::Taken;
            replaced = found;
            return std::unique_ptr<ProjectLock>(new ProjectLock(lockPath(folder), record));
        }
    }
    outcome = Outcome::Held;
    return nullptr;
}

std::optional<ProjectLock::Found> ProjectLock::find(QString const& folder)
{
    std::optional<QByteArray> record;
    return inspect(lockPath(folder), record);
}

bool ProjectLock::forceRemove(QString const& folder)
{
    QFile::remove(lockPath(folder));
    return !QFile::exists(lockPath(folder));
}

ProjectLock::ProjectLock(QString path, QByteArray record) : m_path(std::move(path)), m_record(std::move(record))
{
    std::lock_guard<std::mutex> const guard(heldLocksMutex);
    heldLocks.push_back(this);
}

ProjectLock::~ProjectLock()
{
    release();
}

void ProjectLock::release()
{
    std::lock_guard<std::mutex> const guard(heldLocksMutex);
    releaseHeld();
}

void ProjectLock::releaseEveryHeld()
{
    std::lock_guard<std::mutex> const guard(heldLocksMutex);
    while (!heldLocks.empty())
        heldLocks.back()->releaseHeld();
}

void ProjectLock::releaseHeld()
{
    heldLocks.erase(std::remove(heldLocks.begin(), heldLocks.end(), this), heldLocks.end());
    if (m_released)
        return;
    m_released = true;
    if (readRecord(m_path) == m_record)
        QFile::remove(m_path);
    else
        Log::warn(logCategory, "The lock file {} is no longer ours and is left in place", m_path.toStdString());
}

void ProjectLock::followFolder(QString const& newFolder)
{
    std::lock_guard<std::mutex> const guard(heldLocksMutex);
    if (m_released)
        return;
    QString const oldPath = m_path;
    m_path = lockPath(newFolder);
    if (readRecord(m_path) == m_record)
        return;
    // The move left the lock behind: take it at the new place and give up the old one.
    if (createExclusively(m_path, m_record) != Outcome::Taken)
        Log::error(logCategory, "Could not take the lock {} of the moved project", m_path.toStdString());
    if (readRecord(oldPath) == m_record)
        QFile::remove(oldPath);
}

}    // namespace Ombrelix
