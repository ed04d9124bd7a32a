/*
 * Turns plain values into what the Export screen shows: choice texts and their codes, counters,
 * the formats on offer, the state of the format-dependent boxes and the markup of the final
 * report. The choice texts double as keys, since the code functions compare an entry's text with
 * the same constants that built the lists. Offered and withheld formats are decided by one shared
 * predicate, so a format of the table falls in exactly one of the two answers. The functions keep
 * no state, so ExportView calls them again when the form or the datasets change.
 */
#include "export/gui/ExportScreenRules.h"

#include "export/ExportOptions.h"
#include "export/ExportRun.h"
#include "io/OutputFormats.h"
#include "model/DataDescriptor.h"

#include <QObject>

#include <algorithm>

namespace Ombrelix::Export {

namespace {

char const* const allDatasets = "All datasets";
char const* const visibleDatasets = "Datasets currently visible in the database";
char const* const selectedDatasets = "Datasets selected in the database";
char const* const taggedDatasets = "Datasets with specific tags";

char const* const randomMode = "Random";
char const* const crossValidationMode = "Cross validation";
char const* const tagsMode = "Tags";

// Zero takes the singular form here: 0 gives "Export 0 dataset", 1 gives "Export 1 dataset" and 2
// gives "Export 2 datasets".
QString plural(std::size_t count)
{
    return count > 1 ? "s" : "";
}

// A format without a `canExport` check counts as unable to write, so it is withheld as soon as one
// dataset is listed.
bool writes(IO::OutputFormat const& format, DataDescriptor const& dataset)
{
    return format.canExport && format.canExport(dataset.imageMetadata);
}

/// The series of the dataset as the grouping shows it (its last level's display name), or empty.
QString seriesName(DataDescriptor const& dataset)
{
    std::vector<std::string> const& grouping = dataset.imageMetadata.grouping;
    if (grouping.empty())
        return {};
    QString const key = QString::fromStdString(grouping.back());
    // The display name follows the first "|||", and 3 is the length of that separator: in
    // "abc|||T1" the index is 3 and mid(6) gives "T1". A key without a separator gives an empty
    // name, which makes distinctNames fall back on the size.
    int const separator = key.indexOf("|||");
    return separator < 0 ? QString() : key.mid(separator + 3);
}

QString sizeText(ImageMetadata const& metadata)
{
    QString text = QString("%1 x %2").arg(metadata.width).arg(metadata.height);
    return metadata.slices > 1 ? text + QString(" x %1").arg(metadata.slices) : text;
}

/// The datasets' names, where several share one each told apart by its series, or else by its size.
QStringList distinctNames(std::vector<DataDescriptor const*> const& datasets)
{
    QStringList names;
    for (DataDescriptor const* dataset : datasets)
    {
        // Compares addresses before names, so that a dataset is not taken for its own namesake.
        auto const namesake = [dataset](DataDescriptor const* other) { return other != dataset && other->name == dataset->name; };
        if (std::none_of(datasets.begin(), datasets.end(), namesake))
        {
            names << dataset->name;
            continue;
        }
        QString const series = seriesName(*dataset);
        // Decided for each dataset on its own: of three datasets named "CT" with the series A, A
        // and B, the first two are told apart by size and the third shows "CT (B)".
        bool const seriesTells = !series.isEmpty() && std::none_of(datasets.begin(), datasets.end(), [&](DataDescriptor const* other) {
            return namesake(other) && seriesName(*other) == series;
        });
        // Both values go in through one `arg` call, so a "%2" inside a dataset's name is not taken
        // for a placeholder.
        names << QString("%1 (%2)").arg(dataset->name, seriesTells ? series : sizeText(dataset->imageMetadata));
    }
    return names;
}

}    // namespace

QStringList selectionTexts(bool hasTagTypes)
{
    // The position of an entry must equal its selectionCode, because ExportView::optionsToGui uses
    // a stored code as an index into this list. The tags entry has to stay last, at index 3, where
    // ExportView adds and removes it.
    QStringList texts{allDatasets, visibleDatasets, selectedDatasets};
    if (hasTagTypes)
        texts << taggedDatasets;
    return texts;
}

std::int32_t selectionCode(QString const& text)
{
    if (text == visibleDatasets)
        return 1;
    if (text == selectedDatasets)
        return 2;
    if (text == taggedDatasets)
        return 3;
    return 0;
}

QStringList splitModeTexts(bool hasTagTypes)
{
    // The order must follow splitModeCode: ExportView uses the index of the entry as the mode when
    // it shows a page and when it restores options.
    QStringList texts{randomMode, crossValidationMode};
    if (hasTagTypes)
        texts << tagsMode;
    return texts;
}

std::int32_t splitModeCode(QString const& text)
{
    if (text == crossValidationMode)
        return 1;
    if (text == tagsMode)
        return 2;
    // Also the answer for the empty text of a combo box that is being refilled.
    return 0;
}

QString datasetCounterText(std::size_t exported, std::size_t total)
{
    // The plural follows the exported count, not the total: 1 of 12 gives "<b>1/12</b> dataset
    // selected for export".
    return QObject::tr("<b>%1/%2</b> dataset%3 selected for export").arg(exported).arg(total).arg(plural(exported));
}

QString exportButtonText(std::size_t exported)
{
    return QObject::tr("Export %1 dataset%2").arg(exported).arg(plural(exported));
}

QString splitCounterText(std::size_t training, std::size_t validation)
{
    return QString("<b>%1</b> datasets for training / <b>%2</b> datasets for validation").arg(training).arg(validation);
}

QString matchingText(std::size_t count)
{
    return QString("(%1 matching)").arg(count);
}

std::vector<IO::OutputFormat const*> offeredFormats(std::vector<IO::OutputFormat> const& table, std::vector<DataDescriptor*> const& datasets)
{
    // The result points into `table`, so the table must outlive it and must not be resized
    // meanwhile.
    std::vector<IO::OutputFormat const*> offered;
    for (IO::OutputFormat const& format : table)
        if (std::all_of(datasets.begin(), datasets.end(), [&](DataDescriptor const* dataset) { return writes(format, *dataset); }))
            offered.push_back(&format);
    return offered;
}

QString withheldFormatsText(std::vector<IO::OutputFormat> const& table, std::vector<DataDescriptor*> const& datasets)
{
    QStringList lines;
    for (IO::OutputFormat const& format : table)
    {
        // One line for each reason, naming the datasets it keeps out.
        std::vector<std::pair<QString, std::vector<DataDescriptor const*>>> byReason;
        for (DataDescriptor const* dataset : datasets)
            if (!writes(format, *dataset))
            {
                QString const reason = IO::imageRefusal(format, dataset->imageMetadata);
                // A linear search keeps the reasons in the order in which the datasets first meet
                // them. If A and C are refused for one reason and B for another, the format gets
                // two lines, the first naming A and C, the second B.
                auto same = std::find_if(byReason.begin(), byReason.end(), [&reason](auto const& entry) { return entry.first == reason; });
                if (same == byReason.end())
                    same = byReason.insert(byReason.end(), {reason, {}});
                same->second.push_back(dataset);
            }
        for (auto const& [reason, refused] : byReason)
        {
            QString const line = QObject::tr("\"%1\" is not offered: it cannot write %2").arg(format.name, datasetNamesText(distinctNames(refused)));
            lines << (reason.isEmpty() ? line + "." : line + ": " + reason + ".");
        }
    }
    // Nothing refused gives an empty text, on which ExportView hides the label.
    return lines.join("\n");
}

QString imageRefusalRemedy(bool mappingCanBeLeftOut, bool labelledOnlyTicked, bool otherFormatOffered)
{
    QStringList choices;
    if (mappingCanBeLeftOut)
        choices << QObject::tr("untick \"Apply intensity mapping (shift/scale)\"");
    // Added in every case, so `choices` is never empty when its first or last element is read
    // below.
    choices << (labelledOnlyTicked ? QObject::tr("choose \"Export labels only\"")
                                   : QObject::tr("tick \"Export only labelled datasets\", then choose \"Export labels only\""));
    if (otherFormatOffered)
        choices << QObject::tr("choose another format");
    // Commas join all choices but the last, which follows "or": three choices become "a, b or c".
    // The choices start in lower case because they can stand inside the sentence; the first letter
    // of the whole is raised afterwards.
    QString text = choices.size() == 1 ? choices.front() : QStringList(choices.mid(0, choices.size() - 1)).join(", ") + QObject::tr(" or ") + choices.back();
    text[0] = text[0].toUpper();
    return text + ".";
}

QString formatEntryText(IO::OutputFormat const& format)
{
    return QString("%1 (.%2)").arg(format.name, format.extension);
}

bool niftiOptionsShown(IO::OutputFormat const* format)
{
    return format && format->ioAlgorithmId == "IO.NiftiIo";
}

FormatControls formatControls(IO::OutputFormat const& format, bool labelsOnly)
{
    // A forced check is set only where the format itself cannot do otherwise. When just
    // `labelsOnly` disables a box, its check is left to ExportView::applyLabelsOnly. A format that
    // keeps no shift/scale gets {false, true}: the mapping box is ticked and locked.
    FormatControls controls;
    controls.singleFile = format.multipleImageSetsPerFile ? ControlRule{!labelsOnly, std::nullopt} : ControlRule{false, false};
    controls.splitMultiImages = format.multipleImagesPerFile ? ControlRule{true, std::nullopt} : ControlRule{false, true};
    controls.shiftScale = format.keepsShiftScale ? ControlRule{!labelsOnly, std::nullopt} : ControlRule{false, true};
    return controls;
}

bool patientInfoWarningShown(QString const& formatText, bool keepPatientInfo)
{
    // Goes by the entry's text as shown, in any letter case, so renaming a DICOM format in the
    // table can switch the warning off.
    return formatText.contains("dicom", Qt::CaseInsensitive) && !keepPatientInfo;
}

bool exportButtonEnabled(QString const& outputFolder, std::array<double, 3> const& spacing)
{
    return !outputFolder.isEmpty() && spacing[0] != 0.0 && spacing[1] != 0.0 && spacing[2] != 0.0;
}

namespace {

/// A text that names datasets, files or what a reader said, as markup that shows it as it is written, lines kept.
QString escapedReportPart(QString const& text)
{
    // Escaping has to come first; otherwise the inserted "<br>" would be escaped too and shown as
    // text. "a<b" followed by a new line and "c" becomes "a&lt;b<br>c".
    return text.toHtmlEscaped().replace("\n", "<br>");
}

}    // namespace

QString reportText(ExportDataResult const& result)
{
    // A refused run reports its reason alone, without the counts.
    if (!result.success)
        return escapedReportPart(QObject::tr("Nothing was exported: %1").arg(result.refusal));
    QStringList parts;
    if (result.interrupted)
        parts << "<b>" + QObject::tr("Export process interrupted.") + "</b>";
    // Added for each run that was not refused, even with 0 files, so the report is never empty.
    parts << (result.exportedCount == 1 ? QObject::tr("1 file has been saved.") : QObject::tr("%1 files have been saved.").arg(result.exportedCount));
    if (result.unlabelledSkippedCount > 0)
        parts << QObject::tr("%1 image(s) were not exported due to being unlabelled.").arg(result.unlabelledSkippedCount);
    if (result.failedCount > 0)
        parts << QObject::tr("%1 dataset(s) could not be exported due to unexpected errors.").arg(result.failedCount);
    for (QString const& note : result.conversionNotes)
        parts << escapedReportPart(note);
    for (QString const& note : result.readingNotes)
        parts << escapedReportPart(QObject::tr("Note on %1").arg(note));
    if (QString const dropped = droppedLabelsText(result); !dropped.isEmpty())
        parts << escapedReportPart(dropped);
    if (!result.keptDataLists.isEmpty())
        parts << escapedReportPart(QObject::tr("The earlier export in the folder was kept as it was, since this one is incomplete (its data lists: %1).")
                                  .arg(result.keptDataLists.join(", ")));
    if (!result.placementError.isEmpty())
        parts << escapedReportPart(QObject::tr("The export could not be put in place; the folder holds what it held: %1").arg(result.placementError));
    return parts.join("<br>");
}

}    // namespace Ombrelix::Export
