#pragma once

#include "sdk/core/Expected.h"

#include <string>
#include <string_view>
#include <vector>

// Reaching files below a folder through open folder descriptors instead of paths: a folder swapped for a link after
// it was checked is never written through, because nothing below the handle is looked up by name again, and every
// folder on the way is opened without following links (openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS, or
// O_NOFOLLOW at each component where the kernel lacks openat2).
namespace Ombrelix::Filesystem {

class FolderHandle
{
public:
    /// Opens the folder at `path`; links on the way to it are followed (the user named it so). `path` is kept for
    /// messages.
    static Utils::Expected<FolderHandle> open(std::string path);

    FolderHandle(FolderHandle&& other) noexcept;
    FolderHandle& operator=(FolderHandle&& other) noexcept;
    FolderHandle(FolderHandle const&) = delete;
    FolderHandle& operator=(FolderHandle const&) = delete;
    ~FolderHandle();

    /// Another handle on the same folder.
    Utils::Expected<FolderHandle> duplicate() const;

    /// The folder `relative` below this one ("" or "." is this one), reached without following any link and without
    /// leaving this folder. A link on the way fails, naming it.
    Utils::Expected<FolderHandle> openBeneath(std::string_view relative) const;
    /// The same, making the missing folders on the way.
    Utils::Expected<FolderHandle> makeBeneath(std::string_view relative) const;

    /// The first link on the way from this folder to `relative` (`relative` itself included), as a path below
    /// path(); empty when there is none.
    std::string linkOnTheWay(std::string_view relative) const;

    /// What the entry `name` of this folder is, without following a link.
    enum class EntryType
    {
        None,
        File,
        Folder,
        Link,
        Other
    };
    EntryType entryType(std::string const& name) const;
    /// The names in this folder ("." and ".." left out), unsorted.
    Utils::Expected<std::vector<std::string>> entries() const;

    /// Removes the entry `name`: a folder with everything in it, a link as a link (never followed).
    Utils::Expected<void> removeEntry(std::string const& name) const;
    /// Renames the entry `from` of this folder to `to`, replacing what stands there (a link as a link, never followed).
    /// The reason names `to`.
    Utils::Expected<void> renameEntry(std::string const& from, std::string const& to) const;
    /// Syncs the folder's entries to disk.
    Utils::Expected<void> sync() const;
    /// A path that reaches this very folder (or its entry `name`) while the handle lives, whatever is done to the
    /// folder's path meanwhile: for writers and readers that open files by name. Messages show it as the path the
    /// folder was opened under (`knownPath`).
    std::string pathThroughHandle(std::string_view name = {}) const;

    int descriptor() const { return m_descriptor; }
    std::string const& path() const { return m_path; }
    /// The path of the entry `name` of this folder, for messages.
    std::string pathOf(std::string_view name) const;

private:
    FolderHandle(int descriptor, std::string path);

    int m_descriptor = -1;
    std::string m_path;
};

/// `path` as a user knows it: a path made by pathThroughHandle of a live handle starts with the path that handle was
/// opened under instead; any other path is returned as it is. For the messages of writers and readers given such a path.
std::string knownPath(std::string const& path);

/// The folder of an entry below `root` and the entry's name in it: `relative` "a/b/c.txt" gives the handle of "a/b"
/// and "c.txt". With `makeFolders` the folders on the way are made.
struct EntryBeneath
{
    FolderHandle folder;
    std::string name;

    std::string path() const { return folder.pathOf(name); }
};
Utils::Expected<EntryBeneath> entryBeneath(FolderHandle const& root, std::string_view relative, bool makeFolders = false);

/// Renames `from` to `to` (each an entry of an open folder), never over an existing entry: fails with EEXIST then.
/// Returns 0 or -1 with errno set.
int renameWithoutReplacing(EntryBeneath const& from, EntryBeneath const& to);

namespace Testing {
/// Makes the handles walk folder by folder with O_NOFOLLOW, as on kernels without openat2.
void resolveWithoutOpenat2(bool walk);
}

}    // namespace Ombrelix::Filesystem
