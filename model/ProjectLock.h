#pragma once

#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

namespace Ombrelix {

/// The lock file "lock" of a local project folder, present while an instance has the project open or exports it.
///
/// The file is created exclusively, so that of two processes that try at once exactly one gets it, and it names its
/// owner (process, host, time) so that a lock left behind by a process that has gone can be recognised as stale. The
/// record is written whole under a private name and then linked into place, so the lock file is never seen empty.
/// Programs that only test whether the file exists still see a plain lock. A `ProjectLock` removes its file when it
/// is released or destroyed, and only while the file is still the one it created.
class ProjectLock
{
public:
    /// Who holds a lock, as its file records it.
    struct Owner
    {
        qint64 processId = 0;
        QString hostName;
        QDateTime time;
        /// When the process started, in clock ticks since boot (Linux), to tell a reused process id apart.
        qint64 processStart = 0;

        /// "process 1234 on host <name> since <time>"
        QString description() const;
        /// The owner process has gone: it ran on this host and no process of that id (started then) exists.
        bool isGone() const;
    };

    /// What is found at a project folder's lock.
    struct Found
    {
        /// Absent for a lock file without a readable owner record: written by an older version, cut off by a kill or
        /// a full disk, or not a regular file at all.
        std::optional<Owner> owner;
        /// When the lock file was last changed.
        QDateTime modified;

        /// The owner is known to have gone. A lock that names no owner is never stale: older versions of the
        /// program write such locks and may still hold the project, however old the file.
        bool isStale() const;
        /// The owner's description, or what is known of a lock without one.
        QString description() const;
    };

    enum class Outcome
    {
        Taken,
        /// Another lock file exists.
        Held,
        /// The file cannot be created or its record not written (a read-only folder, a full disk): the caller decides
        /// whether to go on without a lock.
        NotCreatable,
    };

    /// Takes the lock of `folder`; `outcome` says why not when the result is empty.
    static std::unique_ptr<ProjectLock> acquire(QString const& folder, Outcome& outcome);
    /// As `acquire`, but a stale lock is replaced; `replaced` then says what it was. Of several processes replacing
    /// the same stale lock at once exactly one gets it.
    static std::unique_ptr<ProjectLock> acquireReplacingStale(QString const& folder, Outcome& outcome, std::optional<Found>& replaced);

    /// The lock file of `folder`, when there is one.
    static std::optional<Found> find(QString const& folder);
    /// Removes the lock file of `folder` whoever holds it (the user chose to force loading); false when it remains.
    static bool forceRemove(QString const& folder);

    static QString lockPath(QString const& folder);

    ~ProjectLock();
    ProjectLock(ProjectLock const&) = delete;
    ProjectLock& operator=(ProjectLock const&) = delete;

    /// Removes the lock file, unless it is no longer the one this lock created.
    void release();
    /// Releases every lock of this process. Safe from any thread, at any moment: a program ended by a signal while
    /// its GUI thread is busy leaves no lock behind.
    static void releaseEveryHeld();
    /// The project folder moved (its lock file with it): the lock is now the one in `newFolder`. Created again when
    /// the move left it behind.
    void followFolder(QString const& newFolder);

    QString path() const { return m_path; }

private:
    ProjectLock(QString path, QByteArray record);
    /// Needs the mutex of the held locks.
    void releaseHeld();

    QString m_path;
    /// What this lock wrote into its file; a file with other content is not ours to remove.
    QByteArray m_record;
    bool m_released = false;
};

}    // namespace Ombrelix
