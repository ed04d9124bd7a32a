#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QAction;
class QMenu;
class QPoint;
class QWidget;

/// The one place where a modal question to the user can be answered by someone else: tests and unattended runs
/// install an answerer, and every message box, file or folder picker, colour, choice or text dialog and blocking
/// menu of the program asks it before it shows anything.
namespace Ombrelix::QtHelpers {

/// A question about to be put to the user.
struct DialogRequest
{
    enum class Kind
    {
        MessageBox,
        OpenFile,
        OpenFiles,
        SaveFile,
        ExistingDirectory,
        Colour,
        Choice,
        Menu,
        Text,
        Dialog
    };

    Kind kind = Kind::MessageBox;
    /// Names the question where a kind has several (the folder key of a picker, the object name of a dialog).
    QString key;
    QString title;
    QString text;
    /// The name filters of a picker, the entries of a choice or menu.
    QStringList options;
    /// Where a file or folder picker starts: a folder, or a file in it.
    QString startPath;
    /// The set-up box, dialog or menu when there is one, so that an answer can look at it or press its buttons.
    QWidget* widget = nullptr;
};

/// What the user would have answered. Only the members of the request's kind matter.
struct DialogAnswer
{
    /// The result `exec` would have returned (a `QMessageBox::StandardButton`, `QDialog::Accepted`, ...).
    int code = 0;
    /// The chosen files or folder; empty means cancelled.
    QStringList paths;
    /// The chosen colour; invalid means cancelled.
    QColor colour;
    /// The chosen entry of a choice or menu; -1 means none.
    int index = -1;
    QString text;
};

/// Answers a request, or returns nothing to leave it to the user.
using DialogAnswerer = std::function<std::optional<DialogAnswer>(DialogRequest const&)>;

/// Installs the answerer (an empty one shows every dialog again) and returns the one installed before. GUI thread.
DialogAnswerer setDialogAnswerer(DialogAnswerer answerer);

/// Whether a window shown now could be seen by anyone: false on Qt's platforms without a screen (offscreen,
/// minimal) and before the application object exists.
bool windowsCanBeSeen();

/// The installed answerer's answer to the request; nothing when none is installed or it leaves the request to the
/// user.
std::optional<DialogAnswer> answerDialog(DialogRequest const& request);

/// Installs an answerer for the requests of one kind that hands every other request to the answerer installed
/// before it; returns that one so that it can be put back.
DialogAnswerer answerDialogsOfKind(DialogRequest::Kind kind, std::function<std::optional<DialogAnswer>(DialogRequest const&)> answer);

/// The standard colour dialog, or the answerer's colour (request kind `Colour`, the title and the initial colour's
/// name as text). Invalid when cancelled. `alpha` offers the alpha channel.
QColor getColour(QColor const& initial, QWidget* parent, QString const& title, bool alpha = false);

/// Runs the menu (blocking) at `position` in screen coordinates, or hands it to the answerer (request kind `Menu`,
/// the texts of its entries without separators as options, the menu as widget), whose index names one of those
/// entries; the answer triggers that entry as a choice of the user would. The chosen entry, or null when the menu
/// was dismissed.
QAction* execMenu(QMenu& menu, QPoint const& position);

}    // namespace Ombrelix::QtHelpers
