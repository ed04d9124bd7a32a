/*
 * Applies edited settings to a project in memory and, for a local project, moves its folder on
 * disk. Project::applySettingsChange takes over name and data type first, dropping images that no
 * longer fit, and then hands the requested path to moveProjectFolder. That move works like a
 * transaction: the content is moved, path and image references are adjusted, the project file is
 * written, and only then is the move committed. If the write fails, references, path and files are
 * put back in turn.
 */
#include "model/Project.h"

#include "files/ProjectFileTransfer.h"
#include "model/DataDescriptor.h"
#include "model/ProjectFolderMove.h"
#include "model/ProjectHelpers.h"
#include "sdk/core/Log.h"
#include "sdk/core/ScopeGuard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace Ombrelix {

namespace {

std::filesystem::path fsPath(QString const& path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// Hidden entries don't count, as QDir::Hidden is not in the filter: a folder holding only dot
// files passes as empty.
bool hasVisibleEntries(QString const& folder)
{
    return !QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).isEmpty();
}

/// The absolute path with the links of its existing part resolved, so that two spellings of one place compare equal.
QString resolvedPath(QString const& path)
{
    QFileInfo info(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    QString rest;
    // canonicalFilePath() is empty for a path that doesn't exist, so the missing tail is set aside
    // first. With /a/link pointing to /b, /a/link/new/x collects "/new/x" and ends as /b/new/x.
    while (!info.exists() && !info.isRoot())
    {
        rest = "/" + info.fileName() + rest;
        info = QFileInfo(info.absolutePath());
    }
    QString const existing = info.canonicalFilePath();
    return QDir::cleanPath((existing.isEmpty() ? info.absoluteFilePath() : existing) + rest);
}

bool isSameOrInside(QString const& path, QString const& folder)
{
    // The added slash keeps /data/project2 from counting as inside /data/project. A root folder
    // already ends with one.
    return path == folder || path.startsWith(folder.endsWith('/') ? folder : folder + "/");
}

/// Writes the project's "project" group into the project file in its folder, keeping the file's other groups.
bool writeProjectFile(Project const& project)
{
    ProjectHelpers::ProjectDB db;
    try
    {
        db = ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(project.settings.path));
    }
    catch (std::exception const& e)
    {
        Log::warn("", "The moved project file could not be read, its user-interface settings start anew: {}", e.what());
    }
    // Starting from an empty group keeps no stale keys of the old one.
    db.project = Properties("project");
    project.configuration(&db.project);
    return ProjectHelpers::writeProjectDB(project.settings.path, std::move(db));
}

/// Keeps relative image references working from the new folder; returns the data sources as they were.
std::vector<DataSource> relocateDataSources(Project& project, QString const& from, QString const& to)
{
    std::vector<DataSource> previous;
    // The saved sources follow the order of project.descriptors, and restoreDataSources matches
    // them by index, so the list must not change in between.
    for (auto const& descriptor : project.descriptors)
    {
        previous.push_back(descriptor->dataSource);
        descriptor->dataSource = IO::relocatedDataSource(descriptor->dataSource, from, to);
    }
    return previous;
}

void restoreDataSources(Project& project, std::vector<DataSource> const& sources)
{
    for (std::size_t i = 0; i < sources.size(); ++i)
        project.descriptors[i]->dataSource = sources[i];
}

/// Moves a local project into `requested` and writes its project file there; true when the project moved.
bool moveProjectFolder(Project& project, QString const& requested)
{
    QString const oldPath = project.settings.path;
    QString const newPath = QDir::cleanPath(QFileInfo(requested).absoluteFilePath());
    if (requested.isEmpty() || newPath == QDir::cleanPath(oldPath))
        return false;
    Log::info("", "Moving project directory");
    // Equal places count too, so a link that leads back to the project's own folder is refused as
    // a target.
    if (isSameOrInside(resolvedPath(newPath), resolvedPath(oldPath)))
    {
        Log::info("", "Target directory lies inside the project directory");
        return false;
    }
    // Has to be read before mkpath creates the folder; the guard below uses it to leave a folder
    // that was already there.
    bool const targetExisted = QFileInfo::exists(newPath);
    if (!QDir().mkpath(newPath))
    {
        Log::info("", "Could not create target directory");
        return false;
    }
    // Covers each early return from here on. QDir::rmdir only removes an empty folder, so content
    // can't be lost through it.
    Utils::ScopeGuard removeCreatedTarget([&] {
        if (!targetExisted)
            QDir().rmdir(newPath);
    });
    if (hasVisibleEntries(newPath))
    {
        Log::info("", "Target directory is not empty");
        return false;
    }

    // A project folder reached through a link moves with its content, not as the link.
    ProjectFolderMove move(fsPath(resolvedPath(oldPath)), fsPath(newPath));
    if (auto moved = move.move(); !moved)
    {
        Log::error("", "The project stays in {}: {}", oldPath.toStdString(), moved.error());
        return false;
    }
    // Set before writeProjectFile, which reads and writes the project file through settings.path.
    project.settings.path = newPath;
    std::vector<DataSource> const sources = relocateDataSources(project, oldPath, newPath);
    if (!writeProjectFile(project))
    {
        Log::error("", "The project stays in {}: the project file could not be written in {}", oldPath.toStdString(), newPath.toStdString());
        restoreDataSources(project, sources);
        project.settings.path = oldPath;
        move.rollBack();
        return false;
    }
    // Past this point nothing is undone, so the signal goes out last, when listeners find path and
    // project file in place.
    move.commit();
    removeCreatedTarget.dismiss();
    project.pathChanged.emitSignal(oldPath, newPath);
    return true;
}

}    // namespace

std::vector<DataDescriptor*> Project::descriptorsIncompatibleWith(Flags<DataType> dataType) const
{
    std::vector<DataDescriptor*> incompatible;
    for (auto const& descriptor : descriptors)
    {
        ImageMetadata const& metadata = descriptor->imageMetadata;
        // Images whose slices or channels are still 0 can't be judged and are not reported, which
        // saves them from deletion in applySettingsChange.
        bool const kindKnown = metadata.slices > 0 && metadata.channels > 0;
        if (kindKnown && !isDatasetCompatible(dataType, metadata))
            incompatible.push_back(descriptor.get());
    }
    return incompatible;
}

// Returns true if name, data type or folder changed; new disabled actions alone don't count. A
// refused move doesn't undo the changes made before it.
bool Project::applySettingsChange(SettingsUpdate const& update)
{
    if (readOnly)
        return false;
    if (type == Remote)
    {
        Log::info("", "The settings of a remote project are changed on its server");
        return false;
    }
    bool changed = false;
    if (update.name != settings.name)
    {
        settings.name = update.name;
        nameChanged.emitSignal();
        changed = true;
    }
    if (update.dataType != settings.dataType)
    {
        // The pointers are gathered before anything is deleted, so the descriptor list isn't
        // altered while it is being walked.
        std::vector<DataDescriptor*> const incompatible = descriptorsIncompatibleWith(update.dataType);
        settings.dataType = update.dataType;
        if (!incompatible.empty())
            deleteDescriptors(incompatible);
        changed = true;
    }
    if (type == Local && moveProjectFolder(*this, update.path))
        changed = true;
    settings.disabledActions = update.disabledActions;
    return changed;
}

}    // namespace Ombrelix
