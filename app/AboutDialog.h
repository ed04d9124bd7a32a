#pragma once

#include <QString>

class QWidget;

namespace Ombrelix::UI {

/// The modal About box: logo, version, buttons for the local documentation, the change log and the user forum, and
/// the acknowledgments shipped in the documentation folder. Asks the dialog seam first (kind Dialog, key
/// "AboutDialog", the set-up dialog as widget).
void showAboutDialog(QWidget* parent);

/// The acknowledgments text: "Acknowledgments.txt" then "AcknowledgmentsModels.txt" of `documentationFolder`, directly
/// one after the other; a file that cannot be read is left out.
QString aboutAcknowledgments(QString const& documentationFolder);

}    // namespace Ombrelix::UI
