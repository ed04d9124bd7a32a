/*
 * Duplicates a project on disk into an empty folder, whole or limited to chosen dataset
 * identifiers, and separately makes the datasets of a loaded project own their data. The copy
 * checks its destination, loads the source project, turns that object into the description of the
 * copy, takes over the listed folders and writes the project database last. The project handed
 * back is therefore the loaded one with a new name, path and data sources. Failures are reported
 * by exceptions.
 */
#include "model/ProjectHelpers.h"

#include "files/ProjectFileTransfer.h"
#include "model/DataDescriptor.h"
#include "model/Experiments.h"
#include "model/Project.h"
#include "sdk/core/Log.h"
#include "sdk/core/Progress.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <algorithm>
#include <stdexcept>

namespace Ombrelix::ProjectHelpers {

namespace {

/// The folders of a project that a copy takes over; "boundingboxes" and "landmarks" belong to an older layout.
constexpr char const* copiedFolders[] = {"data", "dadoru", "boundingboxes", "landmarks", "thumbnails", "experiments", "geometricAnnotations"};

void prepareDestination(QString const& source, QString const& destination)
{
    QString const sourceFolder = IO::resolvedPath(source);
    QString const destinationFolder = IO::resolvedPath(destination);
    // The added slash tells a subfolder from a sibling with a longer name: with the source /p/one,
    // /p/one/sub is refused and /p/one2 passes. A destination inside the source could become part
    // of the tree being walked.
    if (!destinationFolder.isEmpty() && (destinationFolder == sourceFolder || destinationFolder.startsWith(sourceFolder + "/")))
        throw std::runtime_error("Destination directory " + destination.toStdString() + " lies inside the project to copy");

    QDir const folder(destination);
    if (folder.exists())
    {
        // Hidden entries are not in the filter, so a folder holding nothing but a dot file counts
        // as empty.
        if (!folder.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).isEmpty())
            throw std::runtime_error("Destination directory " + destination.toStdString() + " is not empty");
    }
    else if (!QDir().mkpath(destination))
        throw std::runtime_error("Could not create destination directory");
}

/// Links are neither followed nor copied: they could lead out of the project or round in a circle.
bool skipLink(QFileInfo const& entry)
{
    if (!entry.isSymLink())
        return false;
    Log::warn("", "Not copying the link {}", entry.filePath().toStdString());
    return true;
}

/// Copies the visible folders and files below `from` to the same places below `to` (inside `destination`); files
/// whose base name is not a kept identifier are left out, their folders are made all the same.
void copyTree(QString const& from, QString const& to, QString const& destination, std::optional<std::set<QString>> const& keepIds)
{
    QDir const base(from);
    auto makeFolder = [&](QString const& path) {
        if (!IO::isInsideFolder(destination, path) || !QDir().mkpath(path))
            throw std::runtime_error("Could not create the folder " + path.toStdString());
    };

    makeFolder(to);
    // Folders go first so that the files of the second pass find their parents in place, and so
    // that empty folders are taken over too. Without FollowSymlinks the iterator lists linked
    // folders but does not enter them.
    QDirIterator folders(from, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (folders.hasNext())
    {
        folders.next();
        if (!skipLink(folders.fileInfo()))
            makeFolder(to + "/" + base.relativeFilePath(folders.filePath()));
    }

    QDirIterator files(from, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext())
    {
        files.next();
        QFileInfo const file = files.fileInfo();
        // baseName() ends at the first dot: with 12 as the one kept identifier, 12.seg.png is
        // copied and 13.png is not. Without keepIds names do not matter.
        if (skipLink(file) || (keepIds && keepIds->count(file.baseName()) == 0))
            continue;
        QString const target = to + "/" + base.relativeFilePath(file.filePath());
        if (!IO::isInsideFolder(destination, target))
            throw std::runtime_error("Refusing to write " + target.toStdString() + " outside the destination directory");
        if (auto copied = IO::copyFileChecked(file.filePath(), target); !copied)
            throw std::runtime_error(copied.error());
    }
}

}    // namespace

std::unique_ptr<Project> copyLocalProject(QString const& source, QString const& destination, std::optional<std::set<QString>> const& keepIds)
{
    prepareDestination(source, destination);
    ProjectDB sourceDB = readProjectDB(readRootProperties(source));
    std::unique_ptr<Project> project = Project::loadLocalProject(source, sourceDB.project, true);
    if (!project)
        throw std::runtime_error("Unknown error");

    // Read before the path is overwritten below, because the folder copy and the relocation of
    // data sources still need the old root.
    QString const sourceFolder = project->settings.path;
    QString const destinationFolder = QDir::cleanPath(QFileInfo(destination).absoluteFilePath());
    project->settings.name += " (copy)";
    project->settings.path = destinationFolder;
    if (keepIds)
    {
        auto& descriptors = project->descriptors;
        auto const dropped = std::remove_if(descriptors.begin(), descriptors.end(), [&](auto const& descriptor) { return keepIds->count(descriptor->id) == 0; });
        for (auto position = dropped; position != descriptors.end(); ++position)
            project->experiments->forgetResultsOf(position->get());
        descriptors.erase(dropped, descriptors.end());
    }

    for (char const* name : copiedFolders)
    {
        QString const from = sourceFolder + "/" + name;
        // A project need not have all of these folders, so a missing one is passed over without an
        // error.
        if (QFileInfo const folder(from); folder.isDir() && !skipLink(folder))
            copyTree(from, destinationFolder + "/" + name, destinationFolder, keepIds);
    }
    // Has to come before configuration() below, which fills the new database from the project's
    // state at that moment.
    for (auto& descriptor : project->descriptors)
        descriptor->dataSource = IO::relocatedDataSource(descriptor->dataSource, sourceFolder, destinationFolder);

    // The version and the interface settings come from the source database, the rest from the
    // changed project object. The interface settings are moved out, so sourceDB must not be asked
    // for them afterwards.
    ProjectDB copyDB;
    copyDB.version = sourceDB.version;
    copyDB.uiSettings = std::move(sourceDB.uiSettings);
    project->configuration(&copyDB.project);
    if (!writeProjectDB(destinationFolder, std::move(copyDB)))
        throw std::runtime_error("Critical error during project copy");
    return project;
}

// Goes through all datasets even after a failure, so that the log names each one that could not be
// copied, and throws at the end. The confirmation is given only when none failed; a remote project
// returns early without it.
void makeDataOwned(Project& project, Progress* progress, std::function<void(QString const& title, QString const& text)> const& confirm)
{
    if (project.type == Project::Remote)
        return;
    Progress::Task task(progress, int(project.descriptors.size()), "Copying datasets...");
    bool allCopied = true;
    for (auto& descriptor : project.descriptors)
    {
        task.incrementStep();
        if (descriptor->makeOwning())
            continue;
        Log::error("", "Error during loading of data {} with index {}", descriptor->absoluteDataSourcePath().string(), descriptor->dataSource.imageIndex);
        allCopied = false;
    }
    if (!allCopied)
        throw std::runtime_error("Not all datasets could be copied");
    confirm(QCoreApplication::translate("ProjectHelpers", "Copy project"), QCoreApplication::translate("ProjectHelpers", "Project was successfully copied."));
}

}    // namespace Ombrelix::ProjectHelpers
