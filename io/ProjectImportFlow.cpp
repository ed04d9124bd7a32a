/*
 * Carries out the import the user has chosen, either files or another project, and shows the
 * outcome. For another project it takes that project's lock, loads it, makes a dry run, turns the
 * forecast into a question, and on consent repeats the import for real and reports the result. The
 * steps depend on this order: the other project is read only under its lock, and the question
 * needs the dry run's counts. Errors thrown on the way end in one handler that logs and shows
 * them.
 */
#include "io/ProjectImportFlow.h"

#include "model/ProjectHelpers.h"
#include "model/ProjectLock.h"
#include "sdk/core/Log.h"
#include "sdk/qt/ProgressDialog.h"
#include "widgets/ImportInfo.h"
#include "widgets/UiHelpers.h"

#include <QMessageBox>
#include <QObject>
#include <QStringList>

#include <stdexcept>

namespace Ombrelix::Import {

namespace {

/// "%1" the count, "%2" the ending for one or for several.
QString counted(char const* text, int count, char const* one, char const* several)
{
    // The first arg() fills %1 and the second %2. With the endings " has" and "s have", "%1 new
    // dataset%2 been imported." becomes "1 new dataset has been imported." or "3 new datasets have
    // been imported."
    return QObject::tr(text).arg(count).arg(count == 1 ? one : several);
}

// Builds one line per finding and adds the closing question only if there is a line. An empty text
// tells the caller to go on without asking. A mismatch of types is enough to ask, even when no
// dataset is new.
QString questionOf(Project::ProjectImportResult const& dryRun)
{
    QStringList lines;
    if (dryRun.newDatasets > 0)
        lines << counted("%1 new dataset%2 will be imported.", dryRun.newDatasets, "", "s");
    if (dryRun.labelDataUpdated > 0)
        lines << counted("The label data of %1 dataset%2 will be overwritten.", dryRun.labelDataUpdated, "", "s");
    if (dryRun.tagTypesDiffer)
        lines << QObject::tr("The tags will not be copied, since the tag types of the two projects do not match.");
    if (dryRun.labelTypesDiffer)
        lines << QObject::tr("The pixelwise annotations will not not be copied, since the label types of the two projects do not match.");
    if (dryRun.annotationTypesDiffer)
        lines << QObject::tr(
            "The geometric annotation data will not be copied, since the geometric annotation types of the two projects do not match.");
    if (lines.isEmpty())
        return {};
    lines << QObject::tr("Are you sure you want to proceed?");
    return lines.join("\n");
}

QString reportOf(Project::ProjectImportResult const& result)
{
    QStringList lines;
    if (result.newDatasets > 0)
        lines << counted("%1 new dataset%2 been imported.", result.newDatasets, " has", "s have");
    if (result.labelDataUpdated > 0)
        lines << counted("The label data of %1 existing dataset%2 been updated.", result.labelDataUpdated, " has", "s have");
    // The verb belongs to "tags" and stays plural, so only the ending of "dataset" varies here.
    if (result.tagsUpdated > 0)
        lines << counted("The tags of %1 existing dataset%2 have been updated.", result.tagsUpdated, "", "s");
    if (result.incompatibleDatasets > 0)
        lines << counted("%1 dataset%2 not been imported for compatibility reasons.", result.incompatibleDatasets, " has", "s have");
    // Loading and saving failures are told as one number: 1 unloadable and 2 unsaved datasets give
    // 3.
    if (int const notCopied = result.unloadableDatasets + result.unsavedDatasets; notCopied > 0)
        lines << counted("%1 dataset%2 not been imported because the image could not be copied.", notCopied, " has", "s have");
    if (result.tagTypesDiffer)
        lines << QObject::tr("Tags were not copied because the tag types of the two projects did not match.");
    if (result.labelTypesDiffer)
        lines << QObject::tr("Label data was not imported because the label types of the two projects did not match.");
    if (result.annotationTypesDiffer)
        lines << QObject::tr(
            "Geometric annotation data was not imported because the geometric annotation types of the two projects did not match.");
    if (!result.failures.empty())
    {
        lines << QObject::tr("The following problems occurred:");
        for (std::string const& failure : result.failures)
            lines << " - " + QString::fromStdString(failure);
    }
    if (lines.isEmpty())
        lines << QObject::tr("No updates took place.");
    return lines.join("\n");
}

/// Takes the other project's lock; throws the text to show when it is held or cannot be created.
std::unique_ptr<ProjectLock> lockOtherProject(QString const& folder)
{
    // A missing folder or one without a project is reported as such (the reader throws), not as a lock failure.
    if (!ProjectHelpers::hasValidProject(folder))
        ProjectHelpers::readRootProperties(folder);
    // acquire reports through `outcome` as well as through its result. Held is tested first, so
    // that a project in use gets its own message and any other null result the general one.
    ProjectLock::Outcome outcome = ProjectLock::Outcome::Taken;
    std::unique_ptr<ProjectLock> lock = ProjectLock::acquire(folder, outcome);
    if (outcome == ProjectLock::Outcome::Held)
        throw std::runtime_error("This project is currently locked.");
    if (!lock)
        throw std::runtime_error("Could not lock this project.");
    return lock;
}

}    // namespace

void importOtherProjectDatasets(Project& project, ImportProject const& request, QWidget* parent)
{
    try
    {
        QString const folder = QString::fromStdString(request.path);
        // Declared before the other project, so that the project is released before its lock is removed.
        std::unique_ptr<ProjectLock> const lock = lockOtherProject(folder);
        // Read only now that the lock is held. The root properties are read here even if
        // lockOtherProject has looked at the folder before.
        ProjectHelpers::ProjectDB const db = ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(folder));
        std::unique_ptr<Project> const other = Project::loadLocalProject(folder, db.project, false);

        // The dry run's refusal is not looked at here: the real run makes the same checks before
        // it changes anything, and its refusal is shown below.
        QString const question = questionOf(project.importDescriptorsFromProject(*other, request.options, true, nullptr));
        if (!question.isEmpty())
        {
            QMessageBox box(QMessageBox::Question, QObject::tr("Import"), question, QMessageBox::Yes | QMessageBox::No, parent);
            UI::withoutDefaultButton(box);
            // Any answer but Yes leaves with the target unchanged. Returning from inside the try
            // block still releases the other project and then its lock.
            if (UI::execMessageBox(box) != QMessageBox::Yes)
                return;
        }

        // Declared outside the block so that it outlives the progress dialog, which is destroyed
        // at the closing brace, before a message box opens.
        Project::ProjectImportResult result;
        {
            ProgressDialog progress(UI::getProgressParent(parent));
            result = project.importDescriptorsFromProject(*other, request.options, false, &progress);
        }
        // False only for a refused run. Problems with single datasets come with success and are
        // listed in the report.
        if (!result.succeeded)
        {
            UI::showError(QObject::tr("Import Project"), QString::fromStdString(result.refusal));
            return;
        }
        QMessageBox report(QMessageBox::Information, QObject::tr("Project Import"), reportOf(result), QMessageBox::Ok, parent);
        if (QString const skipped = UI::skippedText(result.skipped); !skipped.isEmpty())
            UI::setOpenDetails(report, skipped);
        UI::execMessageBox(report);
    }
    catch (std::exception const& error)
    {
        // Catches what the lock, the readers and the import throw. Nothing is rolled back here, so
        // datasets already imported before an error stay in the project.
        Log::error("", "Import project failed: {}", error.what());
        UI::showError(QObject::tr("Import Project"), QString::fromUtf8(error.what()));
    }
}

// get_if gives null for an alternative that the choice does not hold, so each kind is tried in
// turn. A choice of neither kind, or one without files, does nothing.
void applyToProject(Project& project, ImportChoice const& choice, QWidget* parent)
{
    if (auto const* request = std::get_if<ImportProject>(&choice))
    {
        importOtherProjectDatasets(project, *request, parent);
        return;
    }
    auto const* files = std::get_if<ImportFiles>(&choice);
    if (!files || files->entries.empty())
        return;
    Project::ImportResult result;
    {
        ProgressDialog progress(UI::getProgressParent(parent));
        result = project.import(files->entries, files->copy, files->layersToModify, &progress);
    }
    // A cancelled import shows no summary; the result is then dropped without a message.
    if (!result.canceled)
        UI::showImportInfo(result, parent);
}

}    // namespace Ombrelix::Import
