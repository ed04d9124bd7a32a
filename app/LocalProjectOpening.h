#pragma once

#include "model/ProjectLock.h"

#include <QString>

#include <memory>
#include <optional>

namespace Ombrelix {
class Project;
}

namespace Ombrelix::Dadoru {

class RezudediDeruvu;

/// A local project opened into its window, with the lock this instance took on it (none when it was opened
/// read-only or the lock file could not be created).
struct LocalOpening
{
    std::unique_ptr<ProjectLock> lock;
    std::unique_ptr<RezudediDeruvu> controller;
};

/// Opens the local project in the folder at `path` (or whose project file `path` names): takes its lock first (a
/// lock held by another instance asks whether to cancel, open read-only or force loading), then checks the project
/// file's version, upgrades an older project after asking, and opens the window. Nothing opened (and no lock kept)
/// when the user declines or the project cannot be opened; the reading and loading errors pass through as
/// exceptions, after the lock was released.
LocalOpening openLocalProject(QString const& path, bool readOnly);

/// The rich text of the box shown when the project's lock is held: the folder, the owner the lock names and, for a
/// lock whose owner has gone, that it was left behind.
QString lockBoxText(QString const& folder, std::optional<ProjectLock::Found> const& found);

/// The choices of the lock box, in the order of its buttons.
enum class LockChoice
{
    Cancel,
    ReadOnly,
    Force,
};

/// Gives up what others would find held when the program is ended from outside without saving: the server's lock
/// on the dataset open in `project` and the project folder's `lock` (either may be null).
void releaseHeldLocks(Project* project, ProjectLock* lock);

}    // namespace Ombrelix::Dadoru
