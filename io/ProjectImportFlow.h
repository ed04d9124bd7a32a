#pragma once

#include "io/ImportDialog.h"

class QWidget;

namespace Ombrelix::Import {

/// Carries out the import dialog's choice on the open project: merges another project, imports files under a
/// progress dialog and sums the import up in a box (not when it was cancelled, and not for an empty list), or does
/// nothing.
void applyToProject(Project& project, ImportChoice const& choice, QWidget* parent);

/// Merges the datasets of the other local project into the open one: locks the other project (its "lock" file,
/// taken exclusively and removed again on every way out, only when this call created it), reads and loads it, asks
/// the user when the dry run has anything to say, merges under a progress dialog and reports the outcome, naming the
/// datasets left out for their kind in the report's details. Every error is shown in a box "Import Project"; no
/// exception leaves the call.
void importOtherProjectDatasets(Project& project, ImportProject const& request, QWidget* parent);

}    // namespace Ombrelix::Import
