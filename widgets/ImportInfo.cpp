#include "widgets/ImportInfo.h"

#include "widgets/UiHelpers.h"

#include <QMessageBox>
#include <QStringList>

namespace Ombrelix::UI {

namespace {

/// One line of the summary: %1 the count, %2 the singular or plural ending.
struct CountLine
{
    int count;
    char const* text;
    char const* singular;
    char const* plural;
};

QString summaryOf(Project::ImportResult const& result)
{
    CountLine const lines[] = {
        {result.importedDatasets, "%1 dataset%2 been imported.", " has", "s have"},
        {result.importedLabelMaps, "%1 label map%2 been imported.", " has", "s have"},
        {result.incompatibleDatasets, "%1 dataset%2 skipped for compatibility reasons.", " was", "s were"},
        {result.existingDatasets, "%1 dataset%2 already in the database.", " is", "s are"},
        {result.failedLabelMaps, "%1 label map%2 could not be imported.", "", "s"},
    };
    QStringList summary;
    for (CountLine const& line : lines)
        if (line.count > 0)
            summary << QObject::tr(line.text).arg(line.count).arg(line.count == 1 ? line.singular : line.plural);
    return summary.join("\n");
}

QString errorsOf(Project::ImportResult const& result)
{
    if (result.errors.empty())
        return {};
    QString text = QObject::tr("The following errors were detected while importing:\n");
    for (std::string const& error : result.errors)
        text += " - " + QString::fromStdString(error) + "\n";
    text.chop(1);
    return text;
}

}    // namespace

void showImportInfo(Project::ImportResult const& result, QWidget*)
{
    QString const summary = summaryOf(result);
    QString const errors = errorsOf(result);
    if (summary.isEmpty() && errors.isEmpty())
        return;
    // Failures must not look like a plain notice: the reasons come with the error icon.
    QMessageBox box(errors.isEmpty() ? QMessageBox::Information : QMessageBox::Critical, QObject::tr("Data Import"), summary.isEmpty() ? errors : summary,
                    QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    if (!summary.isEmpty() && !errors.isEmpty())
        box.setDetailedText(errors);
    execMessageBox(box);
}

}    // namespace Ombrelix::UI
