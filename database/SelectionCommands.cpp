/*
 * Sorts a selection into what may be deleted and what stays, and words the questions and the
 * summary for deleting datasets and for copying them into the project. `deletionOf` gathers the
 * figures and names that `deletionQuestion` puts into words; the other functions need only counts.
 * The questions are rich text with `<br>` breaks, while the summary is plain lines.
 */
#include "database/SelectionCommands.h"

#include "model/DataDescriptor.h"

#include <QStringList>

namespace Ombrelix::Database {

namespace {

QString plural(std::size_t count)
{
    return count == 1 ? "" : "s";
}

}    // namespace

Deletion deletionOf(std::vector<DataDescriptor*> const& selection)
{
    Deletion deletion;
    for (DataDescriptor* dataset : selection)
    {
        if (dataset->readOnly)
            ++deletion.keptReadOnly;
        else
            deletion.datasets.push_back(dataset);
        // A locked dataset stays in `datasets` and is only listed here as well. Names are escaped
        // because the question is rich text, and both arguments go into one `arg` call so that a
        // "%2" inside a name is not replaced.
        if (!dataset->readOnly && dataset->lockedByOtherUser)
            deletion.beingEdited << QString("<b>%1</b> (%2)").arg(dataset->name.toHtmlEscaped(), dataset->lockDescription().toHtmlEscaped());
    }
    return deletion;
}

QString deletionQuestion(std::size_t count, std::size_t keptReadOnly, bool localProject, QStringList const& beingEdited)
{
    QString kept = keptReadOnly == 0 ? QString()
                                     : QString("<b>%1</b> read-only dataset%2 of the selection will be kept.<br>").arg(keptReadOnly).arg(plural(keptReadOnly));
    if (!beingEdited.isEmpty())
        kept += QString("Being edited, and kept by the server until it is closed: %1.<br>").arg(beingEdited.join(", "));
    // %3 and %4 stand side by side because each part brings its own line break; an empty one
    // leaves no gap.
    return QString("You are about to remove <b>%1</b> dataset%2 from this project.<br>Their tags and annotation data will be deleted.<br>%3%4"
                   "<b>This cannot be undone.</b> Do you want to proceed?")
        .arg(count)
        .arg(plural(count))
        .arg(kept)
        .arg(localProject ? "The original data will not be affected.<br>" : "");
}

QString makeLocalQuestion(std::size_t count)
{
    return QString("%1 dataset%2 will be copied into the project folder. It will occupy more space, but will also make it independent from the "
                   "original location of the data.<br>This cannot be undone. Do you want to proceed?")
        .arg(count)
        .arg(plural(count));
}

QString makeLocalSummary(std::size_t copied, std::size_t failed)
{
    // A count of zero gives no line, so 1 copied and 0 failed reads "1 dataset has been copied
    // into the project." and two zeros give an empty text.
    QStringList lines;
    if (copied > 0)
        lines << QString("%1 dataset%2 been copied into the project.").arg(copied).arg(copied == 1 ? " has" : "s have");
    if (failed > 0)
        lines << QString("%1 dataset%2 could not be copied into the project.").arg(failed).arg(plural(failed));
    return lines.join('\n');
}

}    // namespace Ombrelix::Database
