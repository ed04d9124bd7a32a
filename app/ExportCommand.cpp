/*
 * Runs an export without a window and turns its outcome into text on two streams and an exit code.
 * The command's fields go to RezudediDeruvu::exportData, whose result failuresOf translates into
 * lines. Remarks and failures go to `err`, failures also to the log, and `out` receives nothing
 * but the success line.
 */
#include "app/ExportCommand.h"

#include "app/RezudediDeruvu.h"
#include "app/Version.h"
#include "export/ExportRun.h"
#include "sdk/core/Log.h"

#include <exception>
#include <ostream>
#include <string>
#include <vector>

namespace Ombrelix::Dadoru {

namespace {

/// What a finished run failed to do, one line each; empty when it did everything.
std::vector<std::string> failuresOf(Export::ExportDataResult const& result)
{
    // A refused export is reported by its refusal alone; the counts and lists below are not looked
    // at.
    if (!result.success)
        return {"The export failed: " + result.refusal.toStdString()};
    if (!result.scriptError.isEmpty())
        return {"The pre-processing script stopped the export: " + result.scriptError.toStdString()};
    std::vector<std::string> failures;
    // One image gives "1 exported image could not be written completely", three give "3 exported
    // images could not be written completely".
    if (result.failedCount > 0)
        failures.push_back(std::to_string(result.failedCount) + (result.failedCount == 1 ? " exported image" : " exported images") +
                           " could not be written completely");
    for (QString const& dataset : result.failedDatasets)
        failures.push_back("Could not export the dataset " + dataset.toStdString());
    for (QString const& list : result.dataListErrors)
        failures.push_back("Could not write the data list " + list.toStdString());
    if (!result.keptDataLists.isEmpty())
        failures.push_back("The earlier export in the folder was kept as it was, since this one is incomplete (its data lists: " +
                           result.keptDataLists.join(", ").toStdString() + ")");
    if (!result.placementError.isEmpty())
        failures.push_back("The export could not be put in place: " + result.placementError.toStdString());
    for (QString const& file : result.fileErrors)
        failures.push_back("Could not write " + file.toStdString());
    return failures;
}

}    // namespace

int runExportCommand(Args::ExportCommand const& command, std::ostream& out, std::ostream& err)
{
    // Failures arrive in two ways: exportData throws when it cannot begin, for instance on a
    // locked project or an unreadable options file, and otherwise describes them in its result.
    // Both end in exit code 1.
    try
    {
        // Without a configuration file the project's saved Export screen settings apply; an output
        // folder given here replaces the one in the settings.
        Export::ExportDataResult const result =
            RezudediDeruvu::exportData(command.projectPath, command.configuration, command.outputFolder, command.allowScripts);
        // Not a failure: the labels were written as their encoding defines them.
        if (QString const dropped = Export::droppedLabelsText(result); !dropped.isEmpty())
            err << dropped.toStdString() << std::endl;
        // Notes do not enter `failures`, so a run that has only notes still returns 0.
        for (QString const& note : result.readingNotes)
            err << "Note on " << note.toStdString() << std::endl;
        for (QString const& note : result.conversionNotes)
            err << "Note: " << note.toStdString() << std::endl;
        std::vector<std::string> const failures = failuresOf(result);
        for (std::string const& failure : failures)
        {
            Log::error(startupLogCategory, "{}", failure);
            err << failure << std::endl;
        }
        // Tested after the loop, so that the user sees every failure and not just the first.
        if (!failures.empty())
            return 1;
        // Scripts read this line as it stands: the count is the data-list rows written.
        out << "Successfully exported " << result.exportedCount << " datasets" << std::endl;
        Log::info(startupLogCategory, "Exported {} ({} files)", Export::exportedDatasetsText(result).toStdString(), result.writtenFileCount);
        return 0;
    }
    catch (std::exception const& e)
    {
        Log::error(startupLogCategory, "{}", e.what());
        err << e.what() << std::endl;
        return 1;
    }
}

}    // namespace Ombrelix::Dadoru
