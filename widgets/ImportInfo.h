#pragma once

#include "model/Project.h"

class QWidget;

namespace Ombrelix::UI {

/// A modal "Data Import" box that sums up an import: one line per non-zero count, then the readers' notes on the
/// imported files, and the error messages as its detailed text (as its text when there is nothing to count). Nothing
/// is shown for an import with nothing to report.
/// The box has no parent window; `parent` is not used.
void showImportInfo(Project::ImportResult const& result, QWidget* parent = nullptr);

}    // namespace Ombrelix::UI
