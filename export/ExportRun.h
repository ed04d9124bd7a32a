#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

namespace Ombrelix {

class Progress;
class Project;
class ProjectSortFilter;

namespace Export {

class ExportOptions;

/// What one export run did.
struct ExportDataResult
{
    /// The options were valid, the output folder writable and the format able to write every selected dataset;
    /// false means that no image was written.
    bool success = false;
    /// Why the run was refused (one sentence for the user); empty when it ran.
    QString refusal;
    /// The user cancelled through the progress object.
    bool interrupted = false;
    /// Rows written to the data lists (with splits: training plus validation rows of the first split, rows in both
    /// counted once). Stays 0 when the pre-processing script stopped the run.
    std::int32_t exportedCount = 0;
    /// Files written: the options file, the script copy, each image and label (or annotation) file, each data list.
    std::int32_t writtenFileCount = 0;
    /// Images (frames) dropped because they carry no labels.
    std::int32_t unlabelledSkippedCount = 0;
    /// Image parts whose image or label file was not written, or whose labels could not be read.
    std::int32_t failedCount = 0;
    /// Error of the pre-processing script; non-empty only when it stopped the run.
    QString scriptError;
    /// Data lists that could not be written (their file names); the rows they would have held are lost.
    QStringList dataListErrors;
    /// Data lists of an earlier run left as they were (their file names): datasets of this run failed, and a list
    /// replaces an earlier one only once it is complete.
    QStringList keptDataLists;
    /// The options file or the script copy when it could not be written (their file names).
    QStringList fileErrors;
    /// The datasets with a failed part, each as "<name>: <reason>".
    QStringList failedDatasets;
};

/// Turns the project into training data in `options.outputFolder`: the options file, the script copy, one image and
/// one label (or annotation) file per exported image and the data lists. `sortFilter` is the database screen's list,
/// needed by the selections of visible and selected datasets; without `progress` the run cannot be cancelled.
/// The pre-processing script named in the options runs only with `allowScripts` (the user asked for it on the
/// command line or confirmed it on screen); otherwise a run that asks for it stops with a script error.
/// Exceptions of the project model and of the image layer propagate; files written until then stay.
ExportDataResult exportData(Project const& project, ProjectSortFilter const* sortFilter, ExportOptions const& options,
                            Progress* progress, bool allowScripts = false);

}    // namespace Export
}    // namespace Ombrelix
