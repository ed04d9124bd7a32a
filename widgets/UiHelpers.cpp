/*
 * Collects helpers for message boxes, modal dialogs, key handling, widget sizes, popups and style
 * sheet colours. The message functions show their box through `execMessageBox` and then write the
 * same text to the log, which happens even when no box appears. The functions that run a dialog
 * first offer it as a request to the dialog seam, and start the modal loop only if no answer comes
 * back. Extra event behaviour is attached with `LambdaFilter` objects that are owned by the widget
 * they watch. The style helpers read one shared table of variables, which has to be filled before
 * they are called.
 */
#include "widgets/UiHelpers.h"

#include "sdk/core/Log.h"
#include "sdk/core/Platform.h"
#include "sdk/qt/DialogSeam.h"
#include "widgets/FramedIconAndText.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDialog>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStyle>
#include <QTableView>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

namespace Ombrelix::UI {

// Values are copied into style sheet strings when a helper runs, so changing the map later does
// not restyle widgets already set up.
QMap<QString, QString> g_uiStyleVariables;

namespace {

constexpr char const* logCategory = "Dadoru.Utils";

/// The answer installed through `setMessageBoxAnswer`, kept to hand back to the next caller; the seam answers.
MessageBoxAnswer& messageBoxAnswer()
{
    static MessageBoxAnswer answer;
    return answer;
}

bool isKeyPress(QEvent const* event, std::initializer_list<int> keys)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    int const key = static_cast<QKeyEvent const*>(event)->key();
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

/// Message boxes stay closed on build servers, which set this variable.
bool messageBoxesSuppressed()
{
    return !Platform::getEnvironmentVariable("TEAMCITY_VERSION").empty();
}

// Blocks until the box is closed or answered. The check for suppressed boxes comes first, so on a
// build server an installed answer is not asked either.
void showMessageBox(QMessageBox::Icon icon, QString const& title, QString const& text, QWidget* parent, Qt::TextFormat format = Qt::PlainText)
{
    if (messageBoxesSuppressed())
        return;
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    // The texts carry what servers, files and other users wrote: never markup that could pose as this program, unless
    // the caller built the markup and escaped what came from outside.
    box.setTextFormat(format);
    execMessageBox(box);
}

// A value that is no object, a missing member and a member that is not a string all give an empty
// text instead of an exception.
QString jsonText(nlohmann::json const& entry, char const* member)
{
    if (!entry.is_object())
        return {};
    auto const found = entry.find(member);
    return found != entry.end() && found->is_string() ? QString::fromStdString(found->get<std::string>()) : QString();
}

/// A website as rich text: a link for an http or https address, else the text as it stands.
QString websiteHtml(QString const& website)
{
    // An address without a scheme parses as a path with no host and so stays plain text. `QUrl`
    // lower-cases the scheme, so the comparison also accepts upper case.
    QUrl const url(website);
    if (!url.isValid() || url.host().isEmpty() || (url.scheme() != "http" && url.scheme() != "https"))
        return website.toHtmlEscaped();
    // Both values go into one `arg` call, which fills the markers in a single pass. With chained
    // calls, an encoded slash, "%2F", in the address would be taken for the marker %2.
    return QString("<a href=\"%1\" style=\"color:#29abe2;\">%2</a>").arg(QString::fromUtf8(url.toEncoded()).toHtmlEscaped(), website.toHtmlEscaped());
}

/// The text of a box as a log line: the words the box shows, without the markup of rich text.
std::string logLine(QString const& text)
{
    // A letter must follow the bracket directly, so "a < b" is no tag and the text is logged
    // unchanged, with its line breaks.
    static QRegularExpression const tag(R"(</?[A-Za-z][A-Za-z0-9]*(\s[^<>]*)?/?>)");
    if (!text.contains(tag))
        return text.toStdString();
    return QTextDocumentFragment::fromHtml(text).toPlainText().toStdString();
}

}    // namespace

void showError(QString const& title, QString const& text, QWidget* parent)
{
    showMessageBox(QMessageBox::Critical, "Error in " + title, text, parent);
    // The text is an argument and not the format string, so braces in it are not interpreted.
    Log::error(logCategory, "{}", logLine(text));
}

void showInfo(QString const& title, QString const& text, QWidget* parent)
{
    showMessageBox(QMessageBox::Information, title, text, parent);
    Log::info(logCategory, "{}", logLine(text));
}

// The markup is rendered as it is: the caller must escape every part that comes from outside.
void showInfoMarkup(QString const& title, QString const& markup, QWidget* parent)
{
    showMessageBox(QMessageBox::Information, title, markup, parent, Qt::RichText);
    Log::info(logCategory, "{}", logLine(markup));
}

void showWarning(QString const& title, QString const& text, QWidget* parent)
{
    showMessageBox(QMessageBox::Warning, title, text, parent);
    Log::warn(logCategory, "{}", logLine(text));
}

QString openingDatasetText(QString const& name)
{
    return QString("Opening \u201c%1\u201d\u2026").arg(name);
}

// Returns the answer installed before, so that a caller can put it back afterwards. An empty
// answer makes the handler give no reply.
MessageBoxAnswer setMessageBoxAnswer(MessageBoxAnswer answer)
{
    using QtHelpers::DialogAnswer;
    using QtHelpers::DialogRequest;
    // The lambda takes its own copy of `answer`, which must happen before the move in the return
    // statement empties it.
    QtHelpers::answerDialogsOfKind(DialogRequest::Kind::MessageBox, [answer](DialogRequest const& request) -> std::optional<DialogAnswer> {
        if (!answer || !request.widget)
            return std::nullopt;
        DialogAnswer reply;
        reply.code = answer(*static_cast<QMessageBox*>(request.widget));
        return reply;
    });
    return std::exchange(messageBoxAnswer(), std::move(answer));
}

// Returns the code of the installed answer if there is one, else that of the modal loop; callers
// cannot tell them apart.
int execMessageBox(QMessageBox& box)
{
    QtHelpers::DialogRequest request;
    request.kind = QtHelpers::DialogRequest::Kind::MessageBox;
    request.key = box.objectName();
    request.title = box.windowTitle();
    request.text = box.text();
    request.widget = &box;
    if (std::optional<QtHelpers::DialogAnswer> const answer = QtHelpers::answerDialog(request))
        return answer->code;
    return box.exec();
}

// Keeps Enter and Space from pressing a button by accident. Only buttons already in the box are
// treated, so add them all before calling this.
void withoutDefaultButton(QMessageBox& box)
{
    // The cast picks the overload for a button pointer; a bare null would not say which one is
    // meant.
    box.setDefaultButton(static_cast<QPushButton*>(nullptr));
    for (QAbstractButton* button : box.buttons())
    {
        if (auto* push = qobject_cast<QPushButton*>(button))
        {
            push->setDefault(false);
            // An auto-default button in a dialog becomes the default as soon as it gets the focus,
            // so clearing the default alone is not enough.
            push->setAutoDefault(false);
        }
        button->setFocusPolicy(Qt::NoFocus);
    }
}

// `title` and `entries` only describe the dialog to whoever answers the request; they do not
// change what the dialog shows. The result is a dialog code, and edits have to be read from the
// dialog's own widgets.
int execChoices(QDialog& dialog, QString const& title, QStringList const& entries)
{
    QtHelpers::DialogRequest request;
    request.kind = QtHelpers::DialogRequest::Kind::Choice;
    request.key = dialog.objectName();
    request.title = title;
    request.options = entries;
    request.widget = &dialog;
    if (std::optional<QtHelpers::DialogAnswer> const answer = QtHelpers::answerDialog(request))
        return answer->code;
    return dialog.exec();
}

int execDialog(QDialog& dialog)
{
    QtHelpers::DialogRequest request;
    request.kind = QtHelpers::DialogRequest::Kind::Dialog;
    request.key = dialog.objectName();
    request.title = dialog.windowTitle();
    request.widget = &dialog;
    if (std::optional<QtHelpers::DialogAnswer> const answer = QtHelpers::answerDialog(request))
        return answer->code;
    return dialog.exec();
}

// The watched object becomes the parent, so callers can create a filter with `new` and forget it.
// With a null object there is no parent, nothing is watched, and the caller keeps the ownership.
LambdaFilter::LambdaFilter(QObject* watched, Filter filter) : QObject(watched), m_filter(std::move(filter))
{
    if (watched)
        watched->installEventFilter(this);
}

bool LambdaFilter::eventFilter(QObject* watched, QEvent* event)
{
    // True stops the event before the watched object sees it; an empty filter lets everything
    // through.
    return m_filter && m_filter(watched, event);
}

// Only Cancel is connected. The caller must connect the returned Ok button, or it does nothing;
// both pointers are null when there is no dialog.
std::pair<QPushButton*, QPushButton*> addOkCancelControls(QDialog* dialog)
{
    if (!dialog)
        return {nullptr, nullptr};
    auto* ok = new QPushButton(QObject::tr("Ok"), dialog);
    auto* cancel = new QPushButton(QObject::tr("Cancel"), dialog);
    auto* row = new QWidget(dialog);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->addStretch();
    rowLayout->addWidget(ok);
    rowLayout->addWidget(cancel);
    if (!dialog->layout())
        new QVBoxLayout(dialog);
    dialog->layout()->addWidget(row);

    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // The keys press the buttons instead of closing the dialog, so whatever the caller connected
    // to Ok runs too, and a disabled button ignores its key.
    new LambdaFilter(dialog, [ok, cancel](QObject*, QEvent* event) {
        if (isKeyPress(event, {Qt::Key_Return, Qt::Key_Enter}))
            ok->click();
        else if (isKeyPress(event, {Qt::Key_Escape}))
            cancel->click();
        else
            return false;
        return true;
    });
    return {ok, cancel};
}

// A menu closes when it handles the release or the Enter key itself. The filter triggers the
// action and swallows the event, so the menu stays open.
void preventAutoClose(QMenu* menu)
{
    if (!menu)
        return;
    new LambdaFilter(menu, [menu](QObject*, QEvent* event) {
        if (event->type() == QEvent::MouseButtonRelease)
        {
            QAction* action = menu->actionAt(static_cast<QMouseEvent*>(event)->localPos().toPoint());
            // A release that hits no entry goes on to the menu and is handled as usual.
            if (!action)
                return false;
            action->trigger();
            return true;
        }
        if (isKeyPress(event, {Qt::Key_Return, Qt::Key_Enter}))
        {
            if (QAction* action = menu->activeAction())
                action->trigger();
            return true;
        }
        return false;
    });
}

// Sets the minimum width to content, both frame edges and the vertical scroll bar: 200 with a
// frame of 1 and a bar of 15 gives 217. The area must already have its widget, else nothing
// happens.
void keepWideEnoughForItsWidget(QScrollArea* area)
{
    QWidget* const content = area ? area->widget() : nullptr;
    if (!content)
        return;
    auto const fit = [area, content] {
        area->setMinimumWidth(content->minimumSizeHint().width() + 2 * area->frameWidth() + area->verticalScrollBar()->sizeHint().width());
    };
    fit();
    // A layout request reports that the content's size needs may have changed. The event is passed
    // on, as the content still has to lay itself out.
    new LambdaFilter(content, [fit](QObject*, QEvent* event) {
        if (event->type() == QEvent::LayoutRequest)
            fit();
        return false;
    });
}

void scrollIntoSight(QWidget& widget)
{
    // Waits for the next turn of the event loop, so that pending layout work can settle first.
    // With the widget as context, the call is dropped if the widget is destroyed before.
    QTimer::singleShot(0, &widget, [&widget] {
        for (QWidget* parent = widget.parentWidget(); parent; parent = parent->parentWidget())
            if (auto* area = qobject_cast<QScrollArea*>(parent))
            {
                area->ensureWidgetVisible(&widget, 0, 0);
                // Only the nearest scroll area is moved, not those around it.
                return;
            }
    });
}

// Adds up the first `rows` rows that are not hidden, or fewer if the table has fewer. Three rows
// of 20, a header of 25 and a frame of 1 give 60 + 25 + 2 = 87 when the style adds no padding.
int heightOfRows(QTableView const& table, int rows)
{
    QHeaderView const* const header = table.verticalHeader();
    // `sizeHintForRow` is public in the base class but protected in `QTableView`, hence the call
    // through this reference.
    QAbstractItemView const& view = table;
    int const count = table.model() ? table.model()->rowCount() : 0;
    int height = 0;
    int shown = 0;
    for (int row = 0; row < count && shown < rows; ++row)
    {
        if (table.isRowHidden(row))
            continue;
        // Rows sized to their contents are measured now: their sections are laid out only later.
        height += header->sectionResizeMode(row) == QHeaderView::ResizeToContents
                      ? std::max({view.sizeHintForRow(row), header->sectionSizeHint(row), header->minimumSectionSize()})
                      : table.rowHeight(row);
        ++shown;
    }
    QHeaderView const* const top = table.horizontalHeader();
    // Asks for hidden rather than visible: the header of a table not shown yet is not visible, but
    // will still take its space.
    int const headerHeight = top->isHidden() ? 0 : top->sizeHint().height();
    // Around the rows: the frame, and whatever padding the style sheet gives the view once it has been laid out.
    // An empty table is a line: no padding to keep.
    int const around = shown == 0 ? 2 * table.frameWidth()
                                  : std::max(2 * table.frameWidth(), table.height() - table.viewport()->height() - headerHeight);
    return std::max(height, 1) + headerHeight + around;
}

// The minimum is worked out from the rows as they are now, so call this again when rows or their
// heights change.
void keepRowsInSight(QTableView& table, int headingRows)
{
    table.setMinimumHeight(heightOfRows(table, headingRows + rowsKeptInSight));
}

// Hands the placeholder to the caller, and ignoring the result deletes it. Null means that nothing
// was replaced and both widgets stay as they were.
std::unique_ptr<QWidget> replaceWidget(QWidget* placeholder, QWidget* replacement)
{
    QWidget* parent = placeholder ? placeholder->parentWidget() : nullptr;
    if (!parent || !replacement || replacement == placeholder)
        return nullptr;
    if (QLayout* layout = parent->layout())
    {
        // The layout returns the old layout item, not the widget, so this deletes only the item.
        delete layout->replaceWidget(placeholder, replacement, Qt::FindChildrenRecursively);
        return std::unique_ptr<QWidget>(placeholder);
    }
    // A splitter arranges its children without a layout, so it needs its own way of replacing one.
    if (auto* splitter = qobject_cast<QSplitter*>(parent))
        return std::unique_ptr<QWidget>(splitter->replaceWidget(splitter->indexOf(placeholder), replacement));
    return nullptr;
}

// Takes over the popup and returns the one to keep, so the caller must store the result. A popup
// of the expected type is reused; one of another type is destroyed when the function ends.
std::unique_ptr<QWidget> getTypePopup(std::unique_ptr<QWidget> popup, QPoint position, QString text, std::optional<QColor> colour)
{
    QPoint const offset(15, 15);
    if (auto* framed = dynamic_cast<FramedIconAndText*>(popup.get()))
    {
        // Resizes only when text or colour changed, so following the mouse with the same content
        // just moves the popup.
        if (framed->text() != text || framed->color() != colour)
        {
            framed->setColorAndText(text, colour);
            framed->resize(framed->sizeHint());
        }
        framed->move(position + offset);
        if (!framed->isVisible())
            framed->show();
        framed->update();
        return popup;
    }

    auto created = std::make_unique<FramedIconAndText>();
    created->setColorAndText(text, colour);
    created->setWindowFlags(Qt::ToolTip | Qt::WindowStaysOnTopHint);
    // The popup sits next to the cursor; should the cursor reach it, it gets out of the way.
    new LambdaFilter(created.get(), [popup = created.get()](QObject*, QEvent* event) {
        if (event->type() != QEvent::Enter)
            return false;
        popup->hide();
        return true;
    });
    created->move(QCursor::pos() + offset);
    created->show();
    return created;
}

QWidget* getProgressParent(QWidget*)
{
    return nullptr;
}

void adjustStyleOfTableWithinGroupBox(QWidget* table, bool keepGroupBoxColours)
{
    if (!table)
        return;
    // The direct parent must be the group box; one further up does not count.
    auto* groupBox = qobject_cast<QGroupBox*>(table->parentWidget());
    if (!groupBox)
    {
        Log::error(logCategory, "Can only be used with widgets inside of a QGroupBox");
        return;
    }
    table->setStyleSheet("QTableWidget { background-color: transparent; border-color: transparent; }");
    // Replaces the group box's whole style sheet, including rules set earlier.
    if (!keepGroupBoxColours)
        groupBox->setStyleSheet(QString("QGroupBox { border-color: %1; background-color: %2; }")
                                    .arg(resolveStyleSheetVariable("darkestGrey"), resolveStyleSheetVariable("darkGrey")));
    if (QLayout* layout = groupBox->layout())
        layout->setContentsMargins(0, 5, 0, 0);
}

// Gives an empty text for an unknown name, with a warning. While the map is still empty, the
// result is empty too, but nothing is logged.
QString resolveStyleSheetVariable(char const* name)
{
    if (g_uiStyleVariables.isEmpty())
        return {};
    auto const found = g_uiStyleVariables.constFind(QString::fromUtf8(name));
    if (found == g_uiStyleVariables.constEnd())
    {
        Log::warn(logCategory, "Unknown stylesheet variable {}", name);
        return {};
    }
    return *found;
}

QString progressChunkStyle(char const* colourVariable)
{
    return QString("QProgressBar::chunk { color: #ffffff; background-color: %1; }").arg(resolveStyleSheetVariable(colourVariable));
}

// Paints a square of 16 by 16 at the top left whatever the size, always opaque: a pixmap of 20 by
// 16 keeps a transparent strip 4 wide on the right.
QPixmap generateColorIcon(QSize const& size, QColor colour)
{
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    colour.setAlpha(255);
    QPainter painter(&pixmap);
    painter.fillRect(QRect(0, 0, 16, 16), colour);
    return pixmap;
}

// Maps 0 to 255 onto 0 to 1, in the order red, green, blue, alpha: a channel of 51 becomes 0.2.
Eigen::Vector4d qcolorToVec4(QColor const& colour)
{
    return Eigen::Vector4d(colour.red(), colour.green(), colour.blue(), colour.alpha()) / 255.0;
}

QColor vec4ToQColor(Eigen::Vector4d const& colour)
{
    return QColor::fromRgbF(colour[0], colour[1], colour[2], colour[3]);
}

QString getDocumentationDir()
{
    return QCoreApplication::applicationDirPath() + "/" + "../Resources/doc/ZezorovaRur" + "/RezudediDeruvu";
}

// Shrinks and moves a window so that it fits the available area together with its frame. Without
// any screen it only takes the wanted size.
void fitToScreen(QWidget& window, QSize const& wanted)
{
    QScreen const* const screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen)
    {
        window.resize(wanted);
        return;
    }
    // The frame the window system draws around the window: known once it is shown, a title bar before that.
    QRect const frame = window.frameGeometry();
    QRect const inner = window.geometry();
    QMargins const margins = window.isVisible() ? QMargins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                                                           frame.bottom() - inner.bottom())
                                                : QMargins(0, window.style()->pixelMetric(QStyle::PM_TitleBarHeight), 0, 0);
    // The room left for the inside of the window. With 1920 by 1040 available from the origin and
    // a title bar of 30, it starts at 30 and is 1010 high, so a wanted height of 1200 becomes
    // 1010.
    QRect const room = screen->availableGeometry().marginsRemoved(margins);
    window.resize(wanted.boundedTo(room.size()));
    // Uses the actual size, because a minimum size can keep the window larger than asked. `pos` is
    // the corner of the frame, so the margins are added here and taken off again at the end.
    QRect placed(window.pos() + QPoint(margins.left(), margins.top()), window.size());
    // Right and bottom go first, left and top last: if the window is larger than the room, its top
    // left corner stays in sight.
    placed.moveRight(std::min(placed.right(), room.right()));
    placed.moveBottom(std::min(placed.bottom(), room.bottom()));
    placed.moveLeft(std::max(placed.left(), room.left()));
    placed.moveTop(std::max(placed.top(), room.top()));
    window.move(placed.topLeft() - QPoint(margins.left(), margins.top()));
}

// Only builds the box; the caller shows it. Without a parent and without `deleteOnClose`, the
// caller must also delete it.
QMessageBox* acknowledgmentsMessageBox(nlohmann::json const& acknowledgments, QWidget* parent, bool deleteOnClose)
{
    auto* box = new QMessageBox(parent);
    box->setWindowTitle(QObject::tr("Model Info"));
    box->setTextFormat(Qt::RichText);
    if (deleteOnClose)
        box->setAttribute(Qt::WA_DeleteOnClose);

    QPushButton* copy = box->addButton(QObject::tr("Copy to Clipboard"), QMessageBox::ActionRole);
    // Removes every connection of the signal, so it has to come before the copy handler is
    // connected below.
    QObject::disconnect(copy, &QPushButton::clicked, nullptr, nullptr);    // the box would close on it
    copy->setToolTip(QObject::tr("Copy model information to clipboard as json."));
    box->setStandardButtons(QMessageBox::Close);

    // The texts come from the model server: shown as they stand, and only a web address becomes a link.
    QString const block = "<p><b>Name</b>: %1</p>\n\t<p><b>Authors</b>: %2</p>\n\t<p><b>Website</b>: %3</p>\n\t<p><b>License</b>: %4</p>\n\n";
    QString text;
    for (auto const& entry : acknowledgments.items())
        text += block.arg(QString::fromStdString(entry.key()).toHtmlEscaped(), jsonText(entry.value(), "Authors").toHtmlEscaped(),
                          websiteHtml(jsonText(entry.value(), "Website")), jsonText(entry.value(), "License").toHtmlEscaped());
    box->setText(text);

    // Texts that are not valid UTF-8 are copied with replacement characters rather than failing.
    QString const json = QString::fromStdString(acknowledgments.dump(4, ' ', false, nlohmann::json::error_handler_t::replace));
    // The lambda holds its own copy of the JSON text, as the box can outlive `acknowledgments`.
    QObject::connect(copy, &QPushButton::clicked, copy, [copy, json] {
        QApplication::clipboard()->setText(json);
        copy->setText(QObject::tr("Copied!"));
        // The button is the timer's context, so closing the box within the 1.5 seconds cancels the
        // change back.
        QTimer::singleShot(1500, copy, [copy] { copy->setText(QObject::tr("Copy to Clipboard")); });
    });
    return box;
}

}    // namespace Ombrelix::UI
