#include "app/RezudediDeruvu.h"

#include "app/PythonSetup.h"
#include "app/Version.h"
#include "export/ExportOptions.h"
#include "export/gui/EncodingRules.h"
#include "model/Project.h"
#include "model/ProjectHelpers.h"
#include "model/ProjectLock.h"
#include "model/ProjectSortFilter.h"
#include "sdk/core/Log.h"
#include "sdk/core/PropertiesIO.h"
#include "widgets/DatabaseFilterSettings.h"

#include <QDir>

#include <map>
#include <stdexcept>

namespace Ombrelix::Dadoru {

namespace {

/// Takes the project's lock for the export; a lock left behind by a process that has gone is replaced. Null (the
/// export goes on unlocked) when the lock file cannot be created at all.
std::unique_ptr<ProjectLock> takeLock(QString const& folder)
{
    ProjectLock::Outcome outcome;
    std::optional<ProjectLock::Found> replaced;
    std::unique_ptr<ProjectLock> lock = ProjectLock::acquireReplacingStale(folder, outcome, replaced);
    if (replaced)
        Log::warn(startupLogCategory, "Replaced the stale lock of {}, which is no longer running", replaced->description().toStdString());
    if (outcome == ProjectLock::Outcome::Held)
    {
        std::optional<ProjectLock::Found> const holder = ProjectLock::find(folder);
        throw std::runtime_error("The project is currently locked by " + (holder ? holder->description() : QString("another process")).toStdString() +
                                 ". Close the program that has it open; if none does, remove the file " + ProjectLock::lockPath(folder).toStdString() + ".");
    }
    if (outcome == ProjectLock::Outcome::NotCreatable)
        Log::error(startupLogCategory, "Could not create lock!");
    return lock;
}

Export::ExportOptions readOptions(std::optional<std::string> const& optionsFile, Properties const& uiSettings, Project const& project)
{
    Export::ExportOptions options;
    if (!optionsFile)
    {
        // The Export screen's record, as the screen would show it: after a change of the layers (finished on this
        // open, perhaps) its encodings may still be those of the old labels.
        options.configure(uiSettings.subProperties("export"));
        Export::fitToLayers(options.labelEncoding, project);
        return options;
    }
    std::unique_ptr<Properties> const read = PropertiesIO::loadFromXML(*optionsFile);
    if (!read)
        throw std::runtime_error("Could not read properties from " + *optionsFile);
    options.configure(read.get());
    return options;
}

/// The Database screen's filter as saved, over the datasets in project order.
void filterAsDatabaseScreen(Project const& project, Properties const& uiSettings, ProjectSortFilter& sortFilter)
{
    DatasetFilterFunction filter = filterFunctionFromProperties(project, uiSettings.subProperties("database"));
    if (!filter)
        throw std::runtime_error("Could not restore database filter");
    std::map<DataDescriptor const*, std::size_t> position;
    for (std::size_t i = 0; i < project.descriptors.size(); ++i)
        position[project.descriptors[i].get()] = i;
    sortFilter.setSortFilter([position](DataDescriptor const* a, DataDescriptor const* b) { return position.at(a) < position.at(b); },
                             std::move(filter));
}

}    // namespace

Export::ExportDataResult RezudediDeruvu::exportData(std::string const& projectPath, std::optional<std::string> const& optionsFile,
                                                    std::optional<std::string> const& outputFolder, bool allowScripts)
{
    if (Project::isRemoteProjectPath(QString::fromStdString(projectPath)))
        throw std::runtime_error("The export command exports project folders; a remote project is exported from its window: open it with "
                                 "open-project " +
                                 projectPath + " and use the Export screen.");
    QString const folder = ProjectHelpers::projectFolderOf(QString::fromStdString(projectPath));
    std::unique_ptr<ProjectLock> const lock = takeLock(folder);
    // As the holder of the project the export finishes a change that a crash interrupted, before it reads the file;
    // without the lock the read-only open refuses such a project.
    if (lock)
        Project::finishInterruptedChanges(folder);

    ProjectHelpers::ProjectDB const db = ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(folder));
    std::unique_ptr<Project> const project = Project::loadLocalProject(folder, db.project, true);

    Export::ExportOptions options = readOptions(optionsFile, db.uiSettings, *project);
    // Python is started for the pre-processing script only; an export without one needs no interpreter.
    if (options.runScript && allowScripts)
        startPython();
    if (outputFolder)
        options.outputFolder = QString::fromStdString(*outputFolder);
    if (!QDir().mkpath(options.outputFolder))
        throw std::runtime_error("Could not create output directory");

    ProjectSortFilter sortFilter(*project);
    if (options.filtering.selection == Export::ExportOptions::FilteringOptions::VisibleDatasets)
        filterAsDatabaseScreen(*project, db.uiSettings, sortFilter);
    return Export::exportData(*project, &sortFilter, options, nullptr, allowScripts);
}

}    // namespace Ombrelix::Dadoru
