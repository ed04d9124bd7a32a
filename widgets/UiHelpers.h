#pragma once

#include <Eigen/Core>
#include <QColor>
#include <QMap>
#include <QObject>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>
#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QDialog;
class QEvent;
class QMenu;
class QMessageBox;
class QPixmap;
class QPushButton;
class QScrollArea;
class QSize;
class QTableView;
class QWidget;

/// Small Qt helpers shared by the application's screens, dialogs and tools. GUI thread only; everything here logs
/// under "Dadoru.Utils".
namespace Ombrelix::UI {

/// Style-variable name (without the "@") to its value ("#29abe2", "18pt"), filled once at start-up from the
/// application's style sheets, or by the host plug-in with values of its own.
extern QMap<QString, QString> g_uiStyleVariables;

/// A modal critical box titled "Error in " + `title`, unless TEAMCITY_VERSION is set to a non-empty value; the text
/// is logged as an error in any case.
void showError(QString const& title, QString const& text, QWidget* parent = nullptr);
/// A modal information box titled `title`, under the same condition; the text is logged as info in any case.
void showInfo(QString const& title, QString const& text, QWidget* parent = nullptr);
/// `showInfo` for a text that is markup this program wrote (anything from outside in it escaped by the caller); the
/// log line holds its plain text.
void showInfoMarkup(QString const& title, QString const& markup, QWidget* parent = nullptr);
/// A modal warning box titled `title`, under the same condition; the text is logged as a warning in any case.
void showWarning(QString const& title, QString const& text, QWidget* parent = nullptr);

/// What the screen says while a dataset opens (its views and its progress): "Opening “name”…".
QString openingDatasetText(QString const& name);

/// Answers a message box instead of the user: gets the fully set-up box and returns what its `exec` would.
using MessageBoxAnswer = std::function<int(QMessageBox&)>;
/// Installs the answer for every box run through `execMessageBox` (an empty one shows boxes again); returns the
/// answer installed before. For tests and unattended runs: a shorthand for the message-box requests of the dialog
/// seam (`QtHelpers::setDialogAnswerer`), which answers every other kind of dialog too.
MessageBoxAnswer setMessageBoxAnswer(MessageBoxAnswer answer);
/// Runs the box modally, or hands it to the dialog seam's answerer (request kind `MessageBox`, the box as widget).
int execMessageBox(QMessageBox& box);
/// Leaves the box without a default button and keeps the keyboard off every button, for questions whose Yes cannot
/// be taken back: Return and Enter answer nothing, only a click, the key of a button's underlined letter or Escape
/// does. (Left alone, Qt makes the first button the default and gives it the keyboard, so Return answers Yes.)
void withoutDefaultButton(QMessageBox& box);

/// Runs a dialog in which the user edits a list of choices modally, or hands it to the dialog seam's answerer
/// (request kind `Choice`, the dialog as widget, `entries` as options); returns what the dialog's `exec` would.
int execChoices(QDialog& dialog, QString const& title, QStringList const& entries);

/// Runs a dialog modally, or hands it to the dialog seam's answerer (request kind `Dialog`, the dialog's object name
/// as key, its window title, the dialog as widget, which the answerer may fill in); returns what `exec` would.
int execDialog(QDialog& dialog);

/// Forwards the events of the object it watches to a function; a true result swallows the event. A child of the
/// watched object, which therefore owns and deletes it; it installs itself on that object.
class LambdaFilter : public QObject
{
public:
    using Filter = std::function<bool(QObject* watched, QEvent* event)>;

    LambdaFilter(QObject* watched, Filter filter);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Filter m_filter;
};

/// Appends a right-aligned row with "Ok" and "Cancel" to the dialog's layout (a vertical one is made when it has
/// none). "Cancel" rejects the dialog; "Ok" is left for the caller to connect. Return or Enter clicks "Ok", Escape
/// clicks "Cancel". Returns the two buttons, "Ok" first (both null for a null dialog).
std::pair<QPushButton*, QPushButton*> addOkCancelControls(QDialog* dialog);

/// Keeps the menu open when one of its entries is triggered by a click or by Return/Enter.
void preventAutoClose(QMenu* menu);

/// Keeps the scroll area at least as wide as its widget's smallest width, whatever the widget shows later, so that a
/// scroll area without a horizontal scroll bar never cuts off the widget's right side: the layouts around it, and so
/// the window's smallest size, make room instead.
void keepWideEnoughForItsWidget(QScrollArea* area);

/// Scrolls the scroll area around `widget` (the innermost) until the widget shows whole, once the layouts that are
/// pending have been done: for a control that a change of its page pushed below the fold.
void scrollIntoSight(QWidget& widget);

/// How many rows of a list a page keeps in sight at the least: fewer and the list no longer reads as one.
constexpr int rowsKeptInSight = 5;

/// The height the table needs to show its first `rows` shown rows (all shown rows when it has fewer; at least one
/// pixel of rows), with its frame and its header when that is shown.
int heightOfRows(QTableView const& table, int rows);

/// Gives the table the smallest height that keeps `rowsKeptInSight` of its rows in sight (all of them when it has
/// fewer), so that a page too short for it scrolls instead of squeezing it to a sliver. Call it after its rows changed.
/// A table whose first `headingRows` rows head its columns keeps them in sight on top of those.
void keepRowsInSight(QTableView& table, int headingRows = 0);

/// Puts `replacement` where the designer placeholder is, in its parent's layout or splitter, and hands back the
/// placeholder (dropping the result deletes it). Empty, changing nothing, when the placeholder has no parent, its
/// parent neither has a layout nor is a splitter, or there is nothing to replace it with.
std::unique_ptr<QWidget> replaceWidget(QWidget* placeholder, QWidget* replacement);

/// The hovering label that follows the cursor with the type under it. Pass back what the previous call returned:
/// the same popup takes a changed text or colour (and its new size), moves to `position` + (15, 15) and shows.
/// Without one a new top-level popup is made at the cursor + (15, 15); it stays on top and hides when the mouse
/// enters it.
std::unique_ptr<QWidget> getTypePopup(std::unique_ptr<QWidget> popup, QPoint position, QString text, std::optional<QColor> colour);

/// The parent to give progress dialogs: none, so that they are top-level windows.
QWidget* getProgressParent(QWidget* widget);

/// Blends a table into the group box that directly holds it: transparent table, the group box in the dark style
/// colours (unless `keepGroupBoxColours`) and its layout margins (0, 5, 0, 0). Logs an error for a table that is
/// not inside a group box.
void adjustStyleOfTableWithinGroupBox(QWidget* table, bool keepGroupBoxColours = false);

/// The value of a style variable; empty when unknown (with a warning, unless no variables are known at all).
QString resolveStyleSheetVariable(char const* name);

/// The style sheet of a progress bar whose chunk is drawn in the colour of the style variable `colourVariable`.
QString progressChunkStyle(char const* colourVariable);

/// A transparent pixmap of `size` whose top-left 16 x 16 pixels show `colour`, fully opaque.
QPixmap generateColorIcon(QSize const& size, QColor colour);

/// The 8-bit channels divided by 255.
Eigen::Vector4d qcolorToVec4(QColor const& colour);
/// The colour of red, green, blue and alpha in [0, 1].
QColor vec4ToQColor(Eigen::Vector4d const& colour);

/// <application folder>/../Resources/doc/ZezorovaRur/RezudediDeruvu, not normalised.
QString getDocumentationDir();

/// Gives a top-level window the size it asks for, as far as the free area of its screen allows with room for its frame
/// (a title bar while it is not shown yet), and places it within that area: its bottom and its buttons stay reachable
/// on a small screen.
void fitToScreen(QWidget& window, QSize const& wanted);

/// A "Model Info" box (not yet shown) listing name, authors, website and licence of every entry of the
/// acknowledgments, with a button that copies them as JSON. With `deleteOnClose` the box deletes itself when closed.
QMessageBox* acknowledgmentsMessageBox(nlohmann::json const& acknowledgments, QWidget* parent, bool deleteOnClose);

}    // namespace Ombrelix::UI
