#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace Ombrelix {

class DataDescriptor;

namespace IO {
struct OutputFormat;
}

namespace Export {

struct ExportDataResult;

// What the Export screen derives from its form, without widgets.

/// The entries of the selection choice, the fourth ("Datasets with specific tags") only with tag types.
QStringList selectionTexts(bool hasTagTypes);
/// The selection code of an entry's text; 0 for any other text.
std::int32_t selectionCode(QString const& text);
/// The entries of the split-mode choice, "Tags" only with tag types.
QStringList splitModeTexts(bool hasTagTypes);
std::int32_t splitModeCode(QString const& text);

/// "<b>3/12</b> datasets selected for export".
QString datasetCounterText(std::size_t exported, std::size_t total);
/// "Export 3 datasets".
QString exportButtonText(std::size_t exported);
QString splitCounterText(std::size_t training, std::size_t validation);
QString matchingText(std::size_t count);

/// The formats that can write every dataset of the list (all of them for an empty list), in table order.
std::vector<IO::OutputFormat const*> offeredFormats(std::vector<IO::OutputFormat> const& table, std::vector<DataDescriptor*> const& datasets);
/// Why each format of the table that `offeredFormats` leaves out is missing, one line a format: the datasets it cannot
/// write and, where the format says, why ("\"DICOM File\" is not offered: it cannot write CT 2: a DICOM image holds
/// ..."); empty when every format is offered.
QString withheldFormatsText(std::vector<IO::OutputFormat> const& table, std::vector<DataDescriptor*> const& datasets);
/// What the user can do on the screen as it stands about a format that cannot hold the images: leaving out the
/// intensity mapping when that is what makes floats and the box can be unticked, exporting the labels only (ticking
/// "Export only labelled datasets" first when it is not ticked), another format when one is offered.
QString imageRefusalRemedy(bool mappingCanBeLeftOut, bool labelledOnlyTicked, bool otherFormatOffered);
/// The text of a format's entry: "NIFTI Compressed (.nii.gz)".
QString formatEntryText(IO::OutputFormat const& format);
/// The NIfTI check boxes show only for the writer "IO.NiftiIo".
bool niftiOptionsShown(IO::OutputFormat const* format);

/// How a format constrains one check box: enabled or not, and the check state it forces when disabled.
struct ControlRule
{
    bool enabled = true;
    /// Set when the format decides the check state.
    std::optional<bool> forcedCheck;

    bool operator==(ControlRule const& other) const { return enabled == other.enabled && forcedCheck == other.forcedCheck; }
};

/// The format-dependent controls: "Export images and labels in a single file", "Split multi-image datasets in
/// separate files" and "Apply intensity mapping (shift/scale)".
struct FormatControls
{
    ControlRule singleFile;
    ControlRule splitMultiImages;
    ControlRule shiftScale;
};
FormatControls formatControls(IO::OutputFormat const& format, bool labelsOnly);

/// The warning beside "Preserve patient information": a DICOM format without patient information.
bool patientInfoWarningShown(QString const& formatText, bool keepPatientInfo);

/// An output folder is named and no target spacing is 0 (whether or not resampling is on).
bool exportButtonEnabled(QString const& outputFolder, std::array<double, 3> const& spacing);

/// The report of a finished run as markup, its parts joined by "<br>": "Export process interrupted." in bold when the
/// user stopped it, the data-list rows written as "%1 files have been saved.", the unlabelled images skipped and the
/// failures, then what the run noted (names and readers' texts escaped). A refused run (nothing written) reports its
/// reason.
QString reportText(ExportDataResult const& result);

}    // namespace Export
}    // namespace Ombrelix
