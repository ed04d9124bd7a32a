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

QString plural(std::size_t count)
{
    return count > 1 ? "s" : "";
}

bool writes(IO::OutputFormat const& format, DataDescriptor const& dataset)
{
    return format.canExport && format.canExport(dataset.imageMetadata);
}

}    // namespace

QStringList selectionTexts(bool hasTagTypes)
{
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
    return 0;
}

QString datasetCounterText(std::size_t exported, std::size_t total)
{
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
        QStringList refused;
        QString reason;
        for (DataDescriptor const* dataset : datasets)
            if (!writes(format, *dataset))
            {
                if (refused.isEmpty())
                    reason = IO::imageRefusal(format, dataset->imageMetadata);
                refused << dataset->name;
            }
        if (refused.isEmpty())
            continue;
        QString line = QObject::tr("\"%1\" is not offered: it cannot write %2").arg(format.name, datasetNamesText(refused));
        lines << (reason.isEmpty() ? line + "." : line + ": " + reason + ".");
    }
    return lines.join("\n");
}

QString imageRefusalRemedy(bool mappingCanBeLeftOut, bool labelledOnlyTicked, bool otherFormatOffered)
{
    QStringList choices;
    if (mappingCanBeLeftOut)
        choices << QObject::tr("untick \"Apply intensity mapping (shift/scale)\"");
    choices << (labelledOnlyTicked ? QObject::tr("choose \"Export labels only\"")
                                   : QObject::tr("tick \"Export only labelled datasets\", then choose \"Export labels only\""));
    if (otherFormatOffered)
        choices << QObject::tr("choose another format");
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
    FormatControls controls;
    controls.singleFile = format.multipleImageSetsPerFile ? ControlRule{!labelsOnly, std::nullopt} : ControlRule{false, false};
    controls.splitMultiImages = format.multipleImagesPerFile ? ControlRule{true, std::nullopt} : ControlRule{false, true};
    controls.shiftScale = format.keepsShiftScale ? ControlRule{!labelsOnly, std::nullopt} : ControlRule{false, true};
    return controls;
}

bool patientInfoWarningShown(QString const& formatText, bool keepPatientInfo)
{
    return formatText.contains("dicom", Qt::CaseInsensitive) && !keepPatientInfo;
}

bool exportButtonEnabled(QString const& outputFolder, std::array<double, 3> const& spacing)
{
    return !outputFolder.isEmpty() && spacing[0] != 0.0 && spacing[1] != 0.0 && spacing[2] != 0.0;
}

QString reportText(ExportDataResult const& result)
{
    if (!result.success)
        return QObject::tr("Nothing was exported: %1").arg(result.refusal);
    QStringList parts;
    if (result.interrupted)
        parts << QObject::tr("Export process interrupted.");
    parts << QObject::tr("Exported %1.").arg(exportedDatasetsText(result));
    parts << (result.writtenFileCount == 1 ? QObject::tr("1 file has been saved.") : QObject::tr("%1 files have been saved.").arg(result.writtenFileCount));
    if (result.unlabelledSkippedCount > 0)
        parts << QObject::tr("%1 image(s) were not exported due to being unlabelled.").arg(result.unlabelledSkippedCount);
    if (result.failedCount > 0)
        parts << QObject::tr("%1 dataset(s) could not be exported due to unexpected errors.").arg(result.failedCount);
    for (QString const& note : result.conversionNotes)
        parts << note;
    for (QString const& note : result.readingNotes)
        parts << QObject::tr("Note on %1").arg(note);
    if (QString const dropped = droppedLabelsText(result); !dropped.isEmpty())
        parts << dropped;
    if (!result.keptDataLists.isEmpty())
        parts << QObject::tr("The earlier export in the folder was kept as it was, since this one is incomplete (its data lists: %1).")
                     .arg(result.keptDataLists.join(", "));
    if (!result.placementError.isEmpty())
        parts << QObject::tr("The export could not be put in place; the folder holds what it held: %1").arg(result.placementError);
    return parts.join("\n");
}

}    // namespace Ombrelix::Export
