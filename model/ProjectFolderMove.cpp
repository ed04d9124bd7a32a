/*
 * Moves a project's entries to another folder in a way that can be undone until commit. The state
 * is m_pending, set from the first change until commit or rollBack, together with m_wholeFolder or
 * the list m_moved, which record what has to be undone. move first tries one rename of the whole
 * folder and then goes entry by entry, copying across file systems. A caller calls commit after a
 * successful move; otherwise the destructor puts the entries back.
 */
#include "model/ProjectFolderMove.h"

#include "files/ProjectFileTransfer.h"
#include "sdk/core/AtomicFile.h"
#include "sdk/core/Log.h"

#include <QFile>

#include <algorithm>

namespace Ombrelix {

namespace {

using Path = ProjectFolderMove::Path;

QString qtPath(Path const& path)
{
    return QFile::decodeName(path.native().c_str());
}

Utils::Unexpected<std::string> failure(std::string const& what, Path const& path, std::error_code const& error)
{
    return Utils::makeUnexpected(what + " " + path.string() + ": " + error.message());
}

/// The names of the folder's entries, hidden ones included, sorted.
Utils::Expected<std::vector<Path>> entryNames(Path const& folder)
{
    std::vector<Path> names;
    std::error_code error;
    // The error_code forms keep a listing failure from throwing; the loop ends on it and the
    // partial list is dropped below.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename());
    if (error)
        return failure("Could not list", folder, error);
    // Directory order is unspecified; sorting makes the order of moves, and the entry an error
    // names, repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

/// Whether anything, a dangling link too, is at `path`.
bool entryExists(Path const& path)
{
    std::error_code error;
    return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found && !error;
}

void logFailure(char const* what, Path const& path, std::error_code const& error)
{
    if (error)
        Log::error("", "{} {}: {}", what, path.string(), error.message());
}

}    // namespace

ProjectFolderMove::ProjectFolderMove(Path source, Path target, RenameFunction rename)
    : m_source(std::move(source)), m_target(std::move(target)), m_rename(std::move(rename))
{
}

ProjectFolderMove::~ProjectFolderMove()
{
    // Does nothing after commit or an earlier rollBack, since both clear m_pending.
    rollBack();
}

std::error_code ProjectFolderMove::renameEntry(Path const& from, Path const& to)
{
    std::error_code error;
    std::filesystem::rename(from, to, error);
    return error;
}

Utils::Expected<void> ProjectFolderMove::move()
{
    // Both folders are listed and all names compared before the first change, so a refusal here
    // has nothing to undo.
    auto const names = entryNames(m_source);
    if (!names)
        return Utils::makeUnexpected(names.error());
    auto const present = entryNames(m_target);
    if (!present)
        return Utils::makeUnexpected(present.error());
    for (Path const& name : *names)
        if (entryExists(m_target / name))
            return Utils::makeUnexpected((m_target / name).string() + " exists already");

    // Set before anything is touched, so that the destructor also undoes a move that is left
    // halfway.
    m_pending = true;
    // A failed whole-folder rename is no error: the target is there again as an empty folder and
    // the entries are moved one by one.
    if (present->empty() && renameWholeFolder())
        return {};
    for (Path const& name : *names)
    {
        if (auto moved = moveEntry(name); !moved)
        {
            rollBack();
            return moved;
        }
    }
    return {};
}

bool ProjectFolderMove::renameWholeFolder()
{
    std::error_code error;
    // remove deletes a folder only when it is empty, so an entry that turned up since the listing
    // makes this fail instead of being lost.
    if (!std::filesystem::remove(m_target, error))
        return false;
    if (!m_rename(m_source, m_target))
    {
        m_wholeFolder = true;
        return true;
    }
    // The per-entry move that follows needs the target folder to exist.
    std::filesystem::create_directory(m_target, error);
    logFailure("Could not create again", m_target, error);
    return false;
}

Utils::Expected<void> ProjectFolderMove::syncTree(Path const& path)
{
    std::error_code error;
    // symlink_status does not follow links, so a link to a folder is not walked into and files
    // outside the copy stay out of the sync.
    if (std::filesystem::is_directory(std::filesystem::symlink_status(path, error)))
        for (auto const& entry : std::filesystem::directory_iterator(path, error))
            if (auto synced = syncTree(entry.path()); !synced)
                return synced;
    if (error)
        return Utils::makeUnexpected("Cannot sync " + path.string() + ": " + error.message());
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, error)))
        return {};
    // The contents come first, then the entry itself, then its parent folder, which holds the
    // entry's name.
    if (auto synced = Filesystem::syncPath(path.string()); !synced)
        return synced;
    return Filesystem::syncPath(path.parent_path().string());
}

Utils::Expected<void> ProjectFolderMove::moveEntry(Path const& name)
{
    Path const from = m_source / name;
    Path const to = m_target / name;
    std::error_code const error = m_rename(from, to);
    if (!error)
    {
        m_moved.push_back({name, false});
        return {};
    }
    // Only a move between file systems is answered with a copy; a failure such as missing
    // permission would not be cured by one.
    if (error != std::errc::cross_device_link)
        return failure("Could not move", from, error);
    if (auto copied = copyVerified(from, to); !copied)
        return copied;
    // Recorded only after the copy is complete. A failed copy cleans up after itself, so rollBack
    // need not know of it.
    m_moved.push_back({name, true});
    return {};
}

void ProjectFolderMove::commit()
{
    if (!m_pending)
        return;
    // Cleared before the first original is deleted: from then on a rollback would remove copies
    // whose originals are gone.
    m_pending = false;
    std::error_code error;
    for (MovedEntry const& entry : m_moved)
    {
        // A renamed entry has left no original behind.
        if (!entry.copied)
            continue;
        // An original goes only once its copy is on the disk: a crash right after must not leave neither.
        if (auto synced = syncTree(m_target / entry.name); !synced)
        {
            Log::error("", "The original {} is kept: {}", (m_source / entry.name).string(), synced.error());
            continue;
        }
        std::filesystem::remove_all(m_source / entry.name, error);
        logFailure("Could not remove the moved original", m_source / entry.name, error);
    }
    m_moved.clear();
    // After a whole-folder rename the source is already gone. Otherwise it is removed only when
    // empty, so originals kept after a failed sync, or files added meanwhile, keep it in place.
    if (!m_wholeFolder && std::filesystem::is_empty(m_source, error) && !error)
        std::filesystem::remove(m_source, error);
}

void ProjectFolderMove::rollBack()
{
    if (!m_pending)
        return;
    m_pending = false;
    std::error_code error;
    if (m_wholeFolder)
    {
        // The target goes back under the source's old name, and an empty target folder is made
        // again, as it was before the move.
        std::filesystem::rename(m_target, m_source, error);
        logFailure("Could not move back", m_target, error);
        std::filesystem::create_directory(m_target, error);
        m_wholeFolder = false;
        return;
    }
    // Undone in reverse order. A copy is simply deleted, because its original is still in the
    // source until commit; a renamed entry is renamed back. One failure is logged and the others
    // are still tried.
    for (auto entry = m_moved.rbegin(); entry != m_moved.rend(); ++entry)
    {
        Path const moved = m_target / entry->name;
        if (entry->copied)
            std::filesystem::remove_all(moved, error);
        else
            std::filesystem::rename(moved, m_source / entry->name, error);
        logFailure("Could not move back", moved, error);
    }
    m_moved.clear();
}

Utils::Expected<void> ProjectFolderMove::copyVerified(Path const& from, Path const& to)
{
    std::error_code error;
    // The type of the entry itself is asked for, so a link is copied as a link and not as what it
    // points to.
    std::filesystem::file_status const status = std::filesystem::symlink_status(from, error);
    if (error)
        return failure("Could not read", from, error);
    switch (status.type())
    {
    case std::filesystem::file_type::regular: return IO::copyFileChecked(qtPath(from), qtPath(to));
    case std::filesystem::file_type::symlink:
    {
        Path const original = std::filesystem::read_symlink(from, error);
        if (!error)
            std::filesystem::copy_symlink(from, to, error);
        if (error)
            return failure("Could not copy the link", from, error);
        // A link's content is its target path, so reading it back is the whole check.
        if (std::filesystem::read_symlink(to, error) != original || error)
        {
            std::filesystem::remove(to, error);
            return Utils::makeUnexpected("The copy of the link " + from.string() + " differs from the original");
        }
        return {};
    }
    case std::filesystem::file_type::directory:
    {
        auto const names = entryNames(from);
        if (!names)
            return Utils::makeUnexpected(names.error());
        // Passing from gives the new folder the original's attributes. create_directory returns
        // false without an error when the folder exists; that is reported as file_exists, so a
        // copy is not mixed into an existing folder.
        if (!std::filesystem::create_directory(to, from, error))
            return failure("Could not create", to, error.value() ? error : std::make_error_code(std::errc::file_exists));
        for (Path const& name : *names)
        {
            if (auto copied = copyVerified(from / name, to / name); !copied)
            {
                // This call created the folder itself, so removing all of it deletes nothing that
                // was there before.
                std::filesystem::remove_all(to, error);
                return copied;
            }
        }
        return {};
    }
    // Sockets, pipes and devices end up here and stop the copy rather than being left out
    // silently.
    default: return Utils::makeUnexpected("Cannot copy " + from.string() + ": it is no file, folder or link");
    }
}

}    // namespace Ombrelix
