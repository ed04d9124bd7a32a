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
    /// Datasets with at least one of those rows: a dataset split into several images, or written as several frames,
    /// counts once.
    std::int32_t exportedDatasetCount = 0;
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
    /// The data lists of an earlier export (their file names) when that export was kept whole: this run was
    /// incomplete (datasets failed, it was cancelled or stopped), and a run replaces an earlier export only once it
    /// is complete. Nothing of this run was put in place then.
    QStringList keptDataLists;
    /// Why the written run could not be put in place in the output folder, which then holds what it held.
    QString placementError;
    /// The options file or the script copy when it could not be written (their file names).
    QStringList fileErrors;
    /// The datasets with a failed part, each as "<name>: <reason>".
    QStringList failedDatasets;
    /// Files that hold the data otherwise than it is held (values with their shift and scale applied, for a format
    /// that cannot keep them), one line a file saying how.
    QStringList conversionNotes;
    /// What the readers noted about the exported images (slices resampled or shown off their place, two NIfTI
    /// placements that disagree), one entry per dataset with notes, each as "<name>: <notes>".
    QStringList readingNotes;
    /// Datasets whose label maps hold values that the layer no longer defines (a label deleted meanwhile), each as
    /// "<name> (value 2: 229 voxels)": those voxels were written as background, since the encoding names no label
    /// for them.
    QStringList droppedLabels;
};

/// The datasets a run exported as the user reads them: "1 dataset", "3 datasets", or "3 datasets as 4 images" when
/// some dataset was written as several images (its frames split, or a 4D image as volumes).
QString exportedDatasetsText(ExportDataResult const& result);
/// One sentence on the voxels of labels no longer defined that were written as background; empty when there were none.
QString droppedLabelsText(ExportDataResult const& result);

/// Turns the project into training data in `options.outputFolder`: the options file, the script copy, one image and
/// one label (or annotation) file per exported image and the data lists. `sortFilter` is the database screen's list,
/// needed by the selections of visible and selected datasets; without `progress` the run cannot be cancelled.
/// The pre-processing script named in the options runs only with `allowScripts` (the user asked for it on the
/// command line or confirmed it on screen); otherwise a run that asks for it stops with a script error.
/// The run is written into a hidden folder inside the output folder and put in place when it ends, unless it is
/// incomplete and an earlier export is there, which then stays whole. Exceptions of the project model and of the
/// image layer propagate; the output folder then holds what it held.
ExportDataResult exportData(Project const& project, ProjectSortFilter const* sortFilter, ExportOptions const& options,
                            Progress* progress, bool allowScripts = false);

}    // namespace Export
}    // namespace Ombrelix
