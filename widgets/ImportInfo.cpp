#include "widgets/ImportInfo.h"

#include "widgets/UiHelpers.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QStringList>
#include <QTextEdit>

#include <algorithm>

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

/// Datasets that failed: every error that is not a label map's (those are counted on their own).
int failedDatasets(Project::ImportResult const& result)
{
    return std::max(0, int(result.errors.size()) - result.failedLabelMaps);
}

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
    // What failed is counted in the first line, beside what was imported, so that it is not found only in the details.
    if (int const failed = failedDatasets(result); failed > 0)
    {
        if (result.importedDatasets > 0)
            summary[0] = QObject::tr("%1 dataset%2 been imported, %3 could not be imported.")
                             .arg(result.importedDatasets)
                             .arg(result.importedDatasets == 1 ? " has" : "s have")
                             .arg(failed);
        else
            summary.prepend(QObject::tr("%1 dataset%2 could not be imported.").arg(failed).arg(failed == 1 ? "" : "s"));
    }
    return summary.join("\n");
}

/// Lines of notes shown below the counts; more go into the details, which scroll, so that the box fits a laptop's
/// screen and every note stays reachable.
constexpr int notesInSight = 8;

/// What the readers noted about the imported files, one line each.
QStringList noteLines(Project::ImportResult const& result)
{
    QStringList lines;
    for (std::string const& note : result.notes)
        for (QString const& line : QString::fromStdString(note).split('\n', Qt::SkipEmptyParts))
            lines << " - " + line;
    return lines;
}

QString notesOf(QStringList const& lines)
{
    return lines.isEmpty() ? QString() : QObject::tr("Notes on the imported files:") + "\n" + lines.join('\n');
}

/// Errors alone, a warning beside what was imported or beside notes, else a plain notice.
QMessageBox::Icon iconOf(Project::ImportResult const& result)
{
    bool const failed = !result.errors.empty() || result.failedLabelMaps > 0;
    if (!failed)
        return result.notes.empty() ? QMessageBox::Information : QMessageBox::Warning;
    return result.importedDatasets + result.importedLabelMaps > 0 ? QMessageBox::Warning : QMessageBox::Critical;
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

QString skippedText(std::vector<std::string> const& skipped)
{
    constexpr std::size_t listed = 50;
    if (skipped.empty())
        return {};
    QString text = QObject::tr("Skipped for compatibility reasons (the image types of the project are chosen in its settings):");
    for (std::size_t index = 0; index < std::min(listed, skipped.size()); ++index)
        text += "\n - " + QString::fromStdString(skipped[index]);
    if (skipped.size() > listed)
        text += "\n" + QObject::tr(" - and %1 more").arg(skipped.size() - listed);
    return text;
}

void setOpenDetails(QMessageBox& box, QString const& details)
{
    box.setDetailedText(details);
    for (QAbstractButton* button : box.buttons())
        if (box.buttonRole(button) == QMessageBox::ActionRole)
            button->click();
    // Room for the reasons, within the screen (a laptop's too).
    if (auto* text = box.findChild<QTextEdit*>())
    {
        QScreen const* screen = box.screen() ? box.screen() : QGuiApplication::primaryScreen();
        QSize const available = screen ? screen->availableSize() : QSize(1366, 768);
        text->setMinimumSize(std::min(640, available.width() * 2 / 3), std::min(260, available.height() / 3));
        text->setLineWrapMode(QTextEdit::WidgetWidth);
    }
}

void showImportInfo(Project::ImportResult const& result, QWidget*)
{
    QString summary = summaryOf(result);
    QStringList const notes = noteLines(result);
    bool const notesInDetails = notes.size() > notesInSight && !summary.isEmpty();
    if (notesInDetails)
        summary += "\n\n" + QObject::tr("%1 notes on the imported files are listed in the details.").arg(notes.size());
    else if (!notes.isEmpty())
        summary += (summary.isEmpty() ? "" : "\n\n") + notesOf(notes);
    QString details = errorsOf(result);
    if (notesInDetails)
        details = notesOf(notes) + (details.isEmpty() ? "" : "\n\n" + details);
    if (QString const skipped = skippedText(result.skipped); !skipped.isEmpty())
        details += (details.isEmpty() ? "" : "\n\n") + skipped;
    if (summary.isEmpty() && details.isEmpty())
        return;
    // Failures must not look like a plain notice: the reasons come with the warning or error icon, in sight.
    QMessageBox box(iconOf(result), QObject::tr("Data Import"), summary.isEmpty() ? details : summary, QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    if (!summary.isEmpty() && !details.isEmpty())
        setOpenDetails(box, details);
    execMessageBox(box);
}

}    // namespace Ombrelix::UI
