#pragma once

#include "sdk/core/Expected.h"
#include "sdk/core/Properties.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Ombrelix {
class Progress;
class Project;
}    // namespace Ombrelix

/// Functions on whole projects: the project file, copies, the recent-projects list and remote project paths.
namespace Ombrelix::ProjectHelpers {

/// The version of project.xml that this program reads and writes.
constexpr std::uint32_t currentProjectVersion = 23;

/// The largest project file and journal that is read: parsed in memory, a file takes several times its size (a
/// project of 100,000 datasets needs about a fifth of this).
constexpr std::uint64_t maximumProjectFileBytes = std::uint64_t(512) << 20;

/// The content of a project file.
struct ProjectDB
{
    std::uint32_t version = currentProjectVersion;
    Properties project{"project"};
    Properties uiSettings{"uiSettings"};
};

/// True when the folder exists and holds "project.xml" or "project_db" (the content is not read).
bool hasValidProject(QString const& folder);

/// The folder of a project named by its folder or by its project file: a file named "project.xml" or "project_db"
/// stands for the folder that holds it; any other path is the folder itself.
QString projectFolderOf(QString const& path);

/// The root of the folder's project file. "project_db", the file's earlier name, is read only when "project.xml"
/// is absent: a project.xml that cannot be parsed is an error, never a reason to open an older copy.
/// Throws std::runtime_error.
Properties readRootProperties(QString const& folder);

/// Splits a root of the current version into its groups (an empty "uiSettings" when it has none).
/// Throws std::runtime_error for another version, a missing version or a missing "project" group.
ProjectDB readProjectDB(Properties const& root);
/// The same, taking the groups out of a root that is not needed afterwards instead of copying them.
ProjectDB readProjectDB(Properties&& root);

/// Writes `db` as `folder`/project.xml, creating the folder; the file is replaced in one step, so a failed write
/// (false) leaves the previous file as it was.
bool writeProjectDB(QString const& folder, ProjectDB db);
/// The project file of the folder: `folder`/project.xml.
QString projectFilePath(QString const& folder);
/// Writes `db` as the project file at `path` (a staging file of a change that replaces project.xml with others).
bool writeProjectFile(QString const& path, ProjectDB db);

/// Removes the folder `target` with everything in it, but only when it lies strictly inside `projectFolder` once
/// the links of the folders above it are resolved; a link at `target` itself is removed as a link, and links inside
/// the folder are not followed. The one way to remove a tree below a project folder. A missing target is no error.
Utils::Expected<void> removeFolderInsideProject(QString const& projectFolder, QString const& target);

/// Removes the temporary files and staging folders that writes cut off by a crash left anywhere below `folder` (a
/// project folder or an export's output folder), when they are older than this process (a write of its own may be
/// under way).
void removeInterruptedWrites(QString const& folder);

/// Copies the local project in `source` into `destination` (missing or holding only hidden entries, and not inside
/// the source), keeping only the datasets of `keepIds` when given: the data, label, annotation, thumbnail and
/// experiment folders, each file checked against its source, and a new project.xml. Image references relative to
/// the source folder are kept when the copy holds the file and made absolute otherwise. Returns the copy, opened
/// read-only, named as the source with " (copy)". Throws std::runtime_error; what was copied before stays.
std::unique_ptr<Project> copyLocalProject(QString const& source, QString const& destination, std::optional<std::set<QString>> const& keepIds);

/// Copies every dataset image that a local project only refers to into its data folder (one progress step per
/// dataset) and then calls `confirm` with a title and a text for the user (the GUI shows them in a message box).
/// Throws std::runtime_error "Not all datasets could be copied" after trying all of them. Nothing happens for a
/// remote project. The project file is not written.
void makeDataOwned(Project& project, Progress* progress, std::function<void(QString const& title, QString const& text)> const& confirm);

/// The server address (scheme, host and port) and the project number of a remote project path
/// ("https://host:port/api/v1/projects/42/..."); the number is -1 when the path holds none or it does not fit an int.
std::pair<std::string, int> splitProjectPathIntoServerAndId(std::string const& path);

/// The recently opened projects as (name, path), most recent first. Kept in the per-user Qt settings of
/// "Ombrelix"/"Ombrelix Dadoru", array "recentProjects" with "name" and "path"; no length limit.
std::vector<std::pair<QString, QString>> recentProjects();
/// Moves (name, path) to the front, adding it when no entry has both; writes nothing when it already is first.
void pushToRecentFront(QString const& name, QString const& path);
/// Renames the first entry with that path.
void projectRenamed(QString const& path, QString const& name);
/// Gives the first entry with `oldPath` the new path.
void projectMoved(QString const& oldPath, QString const& newPath);
/// Removes the first entry with that path.
void removeFromRecent(QString const& path);
void clearRecent();

}    // namespace Ombrelix::ProjectHelpers
