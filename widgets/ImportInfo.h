#pragma once

#include "model/Project.h"

#include <QString>

#include <string>
#include <vector>

class QMessageBox;
class QWidget;

namespace Ombrelix::UI {

/// A modal "Data Import" box that sums up an import: one line per non-zero count, then the readers' notes on the
/// imported files, and the error messages as its detailed text (as its text when there is nothing to count). Nothing
/// is shown for an import with nothing to report.
/// The box has no parent window; `parent` is not used.
void showImportInfo(Project::ImportResult const& result, QWidget* parent = nullptr);

/// The images or datasets an import left out for their kind (`skipped`, one reason each), under a heading that says
/// where the project's image types are chosen; the first 50 are named, the rest counted. Empty for none.
QString skippedText(std::vector<std::string> const& skipped);

/// Gives the box `details` as its detailed text, opened and sized to be read within the screen.
void setOpenDetails(QMessageBox& box, QString const& details);

}    // namespace Ombrelix::UI
