#pragma once

#include "sdk/core/Expected.h"

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace Ombrelix {

/// Moves everything in a project folder into another folder, so that the project ends up whole at the new place or
/// back at the old one.
///
/// When the target folder is empty the source folder is renamed onto it in one step. Otherwise each entry (hidden
/// ones too) is renamed into the target, and an entry that cannot be renamed because the target lies on another
/// file system is copied and checked against its original instead; originals of copies stay until `commit`.
class ProjectFolderMove
{
public:
    using Path = std::filesystem::path;
    /// Renames `from` to `to` and gives the error of the attempt (none on success).
    using RenameFunction = std::function<std::error_code(Path const& from, Path const& to)>;

    /// Both folders exist; `target` lies outside `source`.
    ProjectFolderMove(Path source, Path target, RenameFunction rename = renameEntry);
    /// Rolls back a move that was neither committed nor rolled back.
    ~ProjectFolderMove();
    ProjectFolderMove(ProjectFolderMove const&) = delete;
    ProjectFolderMove& operator=(ProjectFolderMove const&) = delete;

    /// Brings every entry of the source folder into the target folder. Refused, with nothing moved, when the target
    /// holds an entry of the same name as one to move; on a failure later on, whatever was moved goes back.
    Utils::Expected<void> move();
    /// Ends a move: removes the originals of copied entries, then the source folder when nothing is left in it.
    void commit();
    /// Puts every moved entry back and removes the copies.
    void rollBack();

    /// Copies the file, the folder with everything in it or the symbolic link `from` to the new path `to`, checking
    /// every copied file against its original. On a failure the partial copy is removed; the error names the entry.
    static Utils::Expected<void> copyVerified(Path const& from, Path const& to);
    static std::error_code renameEntry(Path const& from, Path const& to);

private:
    struct MovedEntry
    {
        Path name;
        bool copied = false;
    };

    bool renameWholeFolder();
    Utils::Expected<void> moveEntry(Path const& name);
    /// Syncs a copied file, or a folder with everything in it, and the folder that holds it.
    static Utils::Expected<void> syncTree(Path const& path);

    Path m_source;
    Path m_target;
    RenameFunction m_rename;
    bool m_pending = false;
    bool m_wholeFolder = false;
    std::vector<MovedEntry> m_moved;
};

}    // namespace Ombrelix
