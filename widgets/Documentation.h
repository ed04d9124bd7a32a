#pragma once
// The user documentation: HTML pages in the documentation folder, opened in the desktop's browser or, where the
// desktop has none, in a window of the program, never nothing.
#include <QString>
#include <QUrl>

#include <functional>

class QTextBrowser;
class QWidget;

namespace Ombrelix::UI {

/// Opens a URL with the desktop's handler; false when the desktop has none.
using DesktopOpener = std::function<bool(QUrl const&)>;

/// Replaces the desktop's handler (tests); returns the previous one.
DesktopOpener setDesktopOpener(DesktopOpener opener);

/// The local file of a documentation target ("annotation.html#brush": a page of the documentation folder and an
/// optional anchor), its path without "..", with the anchor as its fragment.
QUrl documentationUrl(QString const& target);

/// Opens the page of `target` with the desktop's handler (the page alone: browsers given a local file drop the
/// anchor); when that fails, shows the page in the program's help window at its anchor. The help window belongs to
/// the window of `opener` (it closes with it); without an opener it stands alone.
void openDocumentation(QString const& target, QWidget* opener = nullptr);

/// The program's help window, when it has been opened; null otherwise.
QTextBrowser* helpWindow();

}    // namespace Ombrelix::UI
