#include "model/ProjectLock.h"

#include "sdk/core/Log.h"

#include <QFile>
#include <QSysInfo>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/types.h>
#include <unistd.h>

namespace Ombrelix {

namespace {

constexpr char const* logCategory = "Dadoru.ProjectLock";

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

std::optional<QByteArray> readRecord(QString const& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.read(4096);
}

QByteArray encoded(QString const& path)
{
    return QFile::encodeName(path);
}

/// Creates the file only when it does not exist yet (in one step, so that two processes cannot both create it) and
/// writes the record into it. A short write (a full disk) still locks, without a readable owner: `record` is then cut
/// to what the file holds, so that its creator still recognises the file as its own.
ProjectLock::Outcome createExclusively(QString const& path, QByteArray& record)
{
    int const descriptor = ::open(encoded(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (descriptor < 0)
        return errno == EEXIST ? ProjectLock::Outcome::Held : ProjectLock::Outcome::NotCreatable;
    ssize_t const written = ::write(descriptor, record.constData(), size_t(record.size()));
    if (written != record.size())
    {
        Log::warn(logCategory, "Could not record the owner in the lock file {}", path.toStdString());
        record.truncate(written > 0 ? int(written) : 0);
    }
    ::close(descriptor);
    return ProjectLock::Outcome::Taken;
}

/// Replaces the lock file of `folder`, while its content is still `staleRecord`, by one holding `record`, in one
/// step (a rename), so that the lock never goes missing in between. Replacers hold an advisory lock on the folder
/// meanwhile (released by the system when a process dies): of several processes that found the same stale lock only
/// the first replaces it. True when this call replaced it.
bool replaceStale(QString const& folder, QByteArray const& staleRecord, QByteArray& record)
{
    QString const path = ProjectLock::lockPath(folder);
    QByteArray const fresh = encoded(path + ".new." + QString::number(::getpid()));
    ::unlink(fresh.constData());
    if (createExclusively(QFile::decodeName(fresh), record) != ProjectLock::Outcome::Taken)
        return false;
    bool replaced = false;
    int const directory = ::open(encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0 && ::flock(directory, LOCK_EX) == 0)
    {
        replaced = readRecord(path) == staleRecord && ::rename(fresh.constData(), encoded(path).constData()) == 0;
        ::flock(directory, LOCK_UN);
    }
    if (directory >= 0)
        ::close(directory);
    if (!replaced)
        ::unlink(fresh.constData());
    return replaced;
}

}    // namespace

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
    QByteArray record = recordOf(thisProcess());
    outcome = createExclusively(path, record);
    if (outcome != Outcome::Taken)
        return nullptr;
    return std::unique_ptr<ProjectLock>(new ProjectLock(path, record));
}

std::unique_ptr<ProjectLock> ProjectLock::acquireReplacingStale(QString const& folder, Outcome& outcome, std::optional<Owner>& replaced)
{
    replaced.reset();
    // A few rounds: a lock found stale may vanish or be replaced by another process meanwhile.
    for (int round = 0; round < 4; ++round)
    {
        if (std::unique_ptr<ProjectLock> lock = acquire(folder, outcome); lock || outcome != Outcome::Held)
            return lock;
        std::optional<QByteArray> const staleRecord = readRecord(lockPath(folder));
        if (!staleRecord)
            continue;
        std::optional<Owner> const owner = ownerOf(*staleRecord);
        if (!owner || !owner->isGone())
            return nullptr;
        QByteArray record = recordOf(thisProcess());
        if (replaceStale(folder, *staleRecord, record))
        {
            outcome = Outcome::Taken;
            replaced = owner;
            return std::unique_ptr<ProjectLock>(new ProjectLock(lockPath(folder), record));
        }
    }
    outcome = Outcome::Held;
    return nullptr;
}

std::optional<ProjectLock::Found> ProjectLock::find(QString const& folder)
{
    if (!QFile::exists(lockPath(folder)))
        return std::nullopt;
    std::optional<QByteArray> const record = readRecord(lockPath(folder));
    return Found{record ? ownerOf(*record) : std::nullopt};
}

bool ProjectLock::forceRemove(QString const& folder)
{
    QFile::remove(lockPath(folder));
    return !QFile::exists(lockPath(folder));
}

ProjectLock::ProjectLock(QString path, QByteArray record) : m_path(std::move(path)), m_record(std::move(record)) {}

ProjectLock::~ProjectLock()
{
    release();
}

void ProjectLock::release()
{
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
    if (m_released)
        return;
    QString const oldPath = m_path;
    m_path = lockPath(newFolder);
    if (readRecord(m_path) == m_record)
        return;
    // The move left the lock behind: take it at the new place and give up the old one.
    QByteArray record = m_record;
    if (createExclusively(m_path, record) != Outcome::Taken)
        Log::error(logCategory, "Could not take the lock {} of the moved project", m_path.toStdString());
    if (readRecord(oldPath) == m_record)
        QFile::remove(oldPath);
    m_record = record;
}

}    // namespace Ombrelix
