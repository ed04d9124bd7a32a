/*
 * Gives the reason why a project will not keep an edit: in a remote project each kind of edit has
 * its own fixed text, and elsewhere the result is empty.
 */
#include "model/UnkeptEdits.h"

#include "model/Project.h"

namespace Ombrelix {

QString unkeptEditReason(Project const& project, UnkeptEdit edit)
{
    if (project.type != Project::Remote)
        return {};
    switch (edit)
    {
        case UnkeptEdit::ConsideredAnnotated:
            return "The labels server does not keep frames marked \"Consider annotated, even if empty\": in a remote project the mark would be "
                   "lost on reopening and never reach the other users.";
        case UnkeptEdit::RelatedData:
            return "The labels server does not keep links between datasets: in a remote project the link would be lost on reopening and never "
                   "reach the other users.";
    }
    // Reached only with a value outside the listed edits.
    return {};
}

}    // namespace Ombrelix
