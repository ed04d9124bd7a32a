/*
 * Draws the tool dropdown and the tiles of its open list, and decides whether a tool may work on a
 * dataset. The closed box and the list rows share paintAction; only rows show a description and
 * are dimmed when mayWorkOn refuses. The dropdown and its delegate read the tool lists through
 * pointers they do not own, so those lists must outlive them. helpSquare gives painting, hovering
 * and clicking the same place for the help mark.
 */
#include "tools/ToolListWidgets.h"

#include "model/DataSet.h"
#include "tools/AnnotationAction.h"
#include "widgets/Documentation.h"
#include "widgets/UiHelpers.h"

#include <QAbstractItemView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace Ombrelix {

namespace {

QColor styleColour(char const* name)
{
    QColor colour;
    colour.setNamedColor(UI::resolveStyleSheetVariable(name));
    return colour;
}

int rounded(double value)
{
    return int(std::lround(value));
}

/// One tool tile: icon square, title and, when given, the description under it.
void paintAction(QPainter* painter, QRect rect, QIcon const& icon, QString const& title, QString const& description, bool selected,
                 bool disabled, double scale)
{
    painter->save();
    int const h = rect.height();
    QColor const background = styleColour(selected ? "blue" : "darkGrey");
    painter->fillRect(rect, background);
    // The square has a margin of 12 pixels on each side, so a tile 56 high gets an icon of 32. At
    // a height of 24 or less nothing is left and the icon is skipped.
    QRect const iconSquare(rect.left() + 12, rect.top() + 12, h - 24, h - 24);
    if (iconSquare.width() > 0)
    {
        painter->drawPixmap(iconSquare, icon.pixmap(iconSquare.size(), QIcon::Normal));
        if (disabled)
        {
            // Half-transparent background over the icon fades it, so no separate disabled picture
            // is needed.
            QColor dim = background;
            dim.setAlphaF(0.5);
            painter->fillRect(iconSquare, dim);
        }
    }
    QFont font = painter->font();
    font.setWeight(75);
    font.setPointSize(int(scale * 15));
    painter->setFont(font);
    painter->setPen(disabled ? styleColour("lighterGrey") : QColor("white"));
    if (!description.isEmpty())
    {
        // Drawing at a point places the text's baseline there, not its top: the title stands at 45
        // % of the height and the description at 85 %. Both start one tile height from the left,
        // clear of the icon.
        painter->drawText(QPoint(rect.left() + h, int(rect.top() + 0.45 * h)), title);
        font.setWeight(50);
        font.setPointSize(int(scale * 11));
        painter->setFont(font);
        painter->drawText(QPoint(rect.left() + h, int(rect.top() + 0.85 * h)), description);
    }
    else
        painter->drawText(QRect(rect.left() + h, rect.top(), rect.width() - h, h), Qt::AlignLeft | Qt::AlignVCenter, title);
    painter->restore();
}

}    // namespace

// Compatibility is required of every tool. A read-only tool needs nothing more; an editing tool
// also needs an editable dataset and either the lock itself or, if it supports that, a lock held
// by the same user.
bool mayWorkOn(AnnotationAction const& tool, DataSet const& dataSet)
{
    // The rights count as much as the lock: a right taken away stops the editing tools while the lock still lives.
    return tool.isDataSetCompatible(dataSet) &&
           (tool.isReadOnly() ||
            (dataSet.isEditable() && (dataSet.hasLock() || (tool.worksWhileLockedByOwnSession() && dataSet.descriptor.lockedBySameUser))));
}

FatDropdown::FatDropdown(int const* currentAction, std::vector<ToolRecord> const* actions, QWidget* parent)
    : QComboBox(parent), m_currentAction(currentAction), m_actions(actions)
{
    // Without tracking, move events arrive only while a button is pressed, and the help mark would
    // not light up on hovering.
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    // The open list makes the row under the pointer current; scrolling to a current row cut at the list's edge would
    // move the rows under a still pointer, and a click would choose the tool that slid there.
    view()->setAutoScroll(false);
}

ToolRecord const* FatDropdown::current() const
{
    // The index belongs to the caller and may be negative or past the end, for instance when no
    // tool is chosen; callers here must handle the null result.
    if (!m_currentAction || !m_actions || *m_currentAction < 0 || std::size_t(*m_currentAction) >= m_actions->size())
        return nullptr;
    return &(*m_actions)[std::size_t(*m_currentAction)];
}

// A box of 400 by 60 gives a side of 39, reaching from x 306 to 344 and from y 11 to 49.
QRect FatDropdown::helpSquare(QSize const& size)
{
    int const d = int(size.height() * 0.65);
    int const top = size.height() / 2 - (d - 1) / 2;
    int const right = int(size.width() * 0.86);
    return QRect(right - d + 1, top, d, d);
}

void FatDropdown::showPopup()
{
    // The base class must open the list first, since it sets the geometry that is corrected below.
    QComboBox::showPopup();
    // Styles that open a combo box's list over it put the current row under the pointer: every choice would move
    // the rows, and a click where the user saw a tool would choose another.
    QWidget* const popup = view()->window();
    QRect placed = popup->geometry();
    placed.moveTopLeft(mapToGlobal(QPoint(0, height())));
    if (QScreen const* const shown = screen())
    {
        QRect const room = shown->availableGeometry();
        // The bottom edge is fitted first and the top edge last, so a list taller than the screen
        // keeps its first rows visible.
        placed.moveBottom(std::min(placed.bottom(), room.bottom()));
        placed.moveTop(std::max(placed.top(), room.top()));
    }
    popup->setGeometry(placed);
    view()->scrollToTop();
}

void FatDropdown::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    QRect const area = event->rect();
    painter.fillRect(area, styleColour(hovered ? "blue" : "darkerGrey"));
    int const margin = rounded(scale * 3);
    QRect const inner = area.adjusted(margin, margin, -margin, -margin);
    ToolRecord const* tool = current();
    if (tool)
        paintAction(&painter, inner, tool->icon, tool->text, {}, false, false, scale);

    double const w = inner.width();
    double const h = inner.height();
    QPainterPath chevron;
    chevron.moveTo(0.9 * w, 0.48 * h);
    chevron.lineTo(0.925 * w, 0.68 * h);
    chevron.lineTo(0.95 * w, 0.48 * h);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor("white"), 2));
    painter.drawPath(chevron);

    if (tool && !tool->docPath.isEmpty())
    {
        QRect const square = helpSquare(size());
        if (helpHovered)
        {
            painter.setPen(Qt::NoPen);
            painter.setBrush(styleColour("blue"));
            painter.drawEllipse(square);
        }
        QFont font = painter.font();
        font.setWeight(50);
        font.setPointSize(int(scale * 18));
        painter.setFont(font);
        painter.setPen(QColor("white"));
        painter.drawText(square, Qt::AlignCenter, "?");
    }
}

void FatDropdown::mouseMoveEvent(QMouseEvent* event)
{
    ToolRecord const* tool = current();
    if (tool && !tool->docPath.isEmpty())
    {
        QRect const square = helpSquare(size());
        int const d = square.width();
        // Centre of the square in whole pixels: left 306 and side 39 give (612 + 38) / 2 = 325.
        // The mark lights up within a circle around it, not in the corners of the square.
        QPoint const centre((square.left() + square.left() + d - 1) / 2, (2 * square.top() + d - 1) / 2);
        QPoint const position(rounded(event->localPos().x()), rounded(event->localPos().y()));
        QPoint const offset = position - centre;
        bool const inside = std::hypot(offset.x(), offset.y()) < d / 2;
        // Repaints only when the pointer crosses the circle's edge, not on each move.
        if (inside != helpHovered)
        {
            helpHovered = inside;
            update();
        }
    }
    QComboBox::mouseMoveEvent(event);
}

void FatDropdown::mousePressEvent(QMouseEvent* event)
{
    ToolRecord const* tool = current();
    if (tool && !tool->docPath.isEmpty() && helpSquare(size()).contains(event->pos()))
    {
        UI::openDocumentation(tool->docPath, this);
        // Returning before the base class sees the press keeps the list closed when help is
        // requested.
        return;
    }
    QComboBox::mousePressEvent(event);
}

// dataSet points to the owner's pointer, so painting follows a change of dataset without the
// delegate being told.
FatDropdownDelegate::FatDropdownDelegate(FatDropdown* dropdown, std::vector<ToolRecord> const* actions, std::vector<int> const* visibleActions,
                                         DataSet* const* dataSet)
    : QStyledItemDelegate(dropdown), m_dropdown(dropdown), m_actions(actions), m_visibleActions(visibleActions), m_dataSet(dataSet)
{
}

QSize FatDropdownDelegate::sizeHint(QStyleOptionViewItem const& option, QModelIndex const& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // Only the height is fixed, 60 pixels at scale 1; the width stays that of the base class.
    size.setHeight(int(scale * 60));
    return size;
}

void FatDropdownDelegate::paint(QPainter* painter, QStyleOptionViewItem const& option, QModelIndex const& index) const
{
    int const row = index.row();
    if (row < 0 || std::size_t(row) >= m_visibleActions->size())
        return;
    // Rows count visible tools only: with visible actions 0, 3, 4, row 1 shows tool 3 of the full
    // list. The entries themselves are not checked here, so they must index that list.
    ToolRecord const& tool = (*m_actions)[std::size_t((*m_visibleActions)[std::size_t(row)])];
    DataSet const* dataSet = *m_dataSet;
    // Without a dataset no tile is dimmed.
    bool const disabled = dataSet && !mayWorkOn(*tool.action, *dataSet);
    QString const tooltip = disabled ? "This tool is not compatible with the current data" : QString();
    // Written only when it differs: changing an item makes the view repaint, so writing on every
    // paint could keep it repainting. The cast is needed because an index hands out its model as
    // const.
    if (index.data(Qt::ToolTipRole).toString() != tooltip)
        const_cast<QAbstractItemModel*>(index.model())->setData(index, tooltip, Qt::ToolTipRole);

    // Two pixels above and below at scale 1 leave a gap of four between neighbouring tiles.
    int const inset = rounded(scale * 2);
    QRect const tile = option.rect.adjusted(0, inset, 0, -inset);
    paintAction(painter, tile, tool.icon, tool.text, tool.description, option.state.testFlag(QStyle::State_Selected), disabled, scale);

    // F11 switches the window to full screen before a tool sees it: the badges stop at F10.
    constexpr int lastBadgedKey = 10;
    if (row >= lastBadgedKey)
        return;
    painter->save();
    QFont font = painter->font();
    font.setWeight(50);
    font.setPointSize(int(scale * 12));
    painter->setFont(font);
    // Measured with the widest label, so all badges have the same size and line up.
    QSize const textSize = QFontMetrics(font).boundingRect("F10").size();
    QRect textBox(QPoint(0, 0), textSize);
    // An offset of 0.425 of the width from the middle puts the badge's centre at about 92.5 % of
    // the tile.
    textBox.moveCenter(QPoint(tile.center().x() + int(0.425 * tile.width()), tile.center().y()));
    painter->setPen(disabled ? styleColour("lighterGrey") : QColor("white"));
    painter->setBrush(Qt::NoBrush);
    int const dx = rounded(scale * 4);
    int const dy = rounded(scale * 2);
    painter->drawRect(textBox.adjusted(-dx, -dy, dx, dy));
    painter->drawText(textBox, Qt::AlignCenter, QString("F%1").arg(row + 1));
    painter->restore();
}

}    // namespace Ombrelix
