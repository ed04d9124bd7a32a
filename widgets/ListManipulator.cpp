/*
 * Keeps a short table of named, coloured rows whose order is a number in a hidden column, from 0
 * to one less than the row count with no gaps. Moving and deleting rewrite those numbers, and a
 * move then sorts by that column, so row and position agree between calls. Each row button looks
 * its row up when clicked, since rows shift. The table's item changes are passed on as `changed`,
 * so multi-step edits block this object's signals and emit once at the end.
 */
#include "widgets/ListManipulator.h"

#include "sdk/qt/DialogSeam.h"
#include "sdk/qt/QtHelpers.h"
#include "utils/Utils.h"

#include <QHeaderView>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace Ombrelix {

namespace {

constexpr int columnCount = 6;

struct RowIcons
{
    QIcon up = QtHelpers::generateMultiSizeIcon("IconArrowUp.png");
    QIcon down = QtHelpers::generateMultiSizeIcon("IconArrowDown.png");
    QIcon remove = QtHelpers::generateMultiSizeIcon("IconClose.png");
};

// Built on the first call, since icons made of pixmaps need a running QGuiApplication, and then
// shared by the rows of every list.
RowIcons const& rowIcons()
{
    static RowIcons const icons;
    return icons;
}

QIcon colorIcon(QColor const& color)
{
    QPixmap pixmap(48, 48);
    pixmap.fill(color);
    return QIcon(pixmap);
}

}    // namespace

ListManipulator::ListManipulator(QString const& itemName, QString const& title, unsigned minRows, unsigned maxRows, QWidget* parent)
    : QWidget(parent), m_itemName(itemName), m_minRows(minRows), m_maxRows(maxRows)
{
    auto* layout = new QVBoxLayout(this);
    if (!m_itemName.isEmpty())
        layout->addWidget(new QLabel(QStringLiteral("<b>%1</b>").arg(title), this));

    m_table = new QTableWidget(0, columnCount, this);
    m_table->setShowGrid(false);
    m_table->horizontalHeader()->hide();
    m_table->verticalHeader()->hide();
    // With no lower limit on the section width, the colour and button columns can shrink to their
    // contents.
    m_table->horizontalHeader()->setMinimumSectionSize(0);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setColumnHidden(PositionColumn, true);
    for (int column : {ColorColumn, UpColumn, DownColumn, DeleteColumn})
        m_table->horizontalHeader()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setSectionResizeMode(NameColumn, QHeaderView::Stretch);
    layout->addWidget(m_table);

    m_addButton = new QPushButton(QStringLiteral("+"), this);
    layout->addWidget(m_addButton);

    // This is how a name edited in place gets reported. While this object's signals are blocked,
    // the forwarded signal is dropped too.
    connect(m_table, &QTableWidget::itemChanged, this, &ListManipulator::changed);
    connect(m_table, &QTableWidget::cellClicked, this, &ListManipulator::chooseColor);
    connect(m_addButton, &QPushButton::clicked, this, &ListManipulator::addDefault);
}

void ListManipulator::addToTable(QColor const& color, QString const& name, std::optional<std::size_t> index)
{
    int const row = m_table->rowCount();
    m_table->insertRow(row);

    auto* position = new QTableWidgetItem;
    // Stored as a number, so the sort puts 2 before 10, which text would not.
    position->setData(Qt::DisplayRole, row);
    position->setFlags(Qt::NoItemFlags);
    m_table->setItem(row, PositionColumn, position);

    auto* colorItem = new QTableWidgetItem;
    colorItem->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    // The item has to be in the table before `setColor`, which fetches it by row.
    m_table->setItem(row, ColorColumn, colorItem);
    setColor(row, color);

    auto* nameItem = new QTableWidgetItem(name);
    nameItem->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled);
    // Without an index the role stays unset, and `rows` reads the invalid variant back as no
    // index, distinct from index 0.
    if (index)
        nameItem->setData(Qt::UserRole, QVariant::fromValue<qulonglong>(*index));
    m_table->setItem(row, NameColumn, nameItem);

    RowIcons const& icons = rowIcons();
    auto const addButton = [&](int column, QIcon const& icon, auto action) {
        auto* button = new QToolButton(m_table);
        button->setIcon(icon);
        // The button is captured rather than the row: after a move or deletion the present row
        // number could mean another entry, while the button still leads to its own through
        // `positionOf`.
        connect(button, &QToolButton::clicked, this, [this, button, action] { (this->*action)(button); });
        m_table->setCellWidget(row, column, button);
    };
    addButton(UpColumn, icons.up, &ListManipulator::moveUp);
    addButton(DownColumn, icons.down, &ListManipulator::moveDown);
    addButton(DeleteColumn, icons.remove, &ListManipulator::deleteRow);

    // A new row can change the delete buttons of the others: with a minimum of 1, a single row's
    // button is disabled until a second row arrives.
    enableButtons();
    m_table->sortItems(PositionColumn, Qt::AscendingOrder);
}

void ListManipulator::addDefault()
{
    {
        QSignalBlocker blocker(this);
        // Read before the row is added: with two rows, the new one takes palette entry 2 and a
        // name ending in 3.
        auto const count = static_cast<std::size_t>(m_table->rowCount());
        std::array<double, 4> const& rgba = Utils::paletteColor(count);
        addToTable(QColor::fromRgbF(rgba[0], rgba[1], rgba[2], 1.0), QStringLiteral("%1 %2").arg(m_itemName).arg(count + 1), std::nullopt);
    }
    emit changed();
}

// Disables deletion at the minimum and adding at the maximum; `deleteRow` and `addDefault` do not
// check the counts themselves. The move buttons stay enabled at the ends, where `moveRow` does
// nothing.
void ListManipulator::enableButtons()
{
    auto const rowCount = static_cast<unsigned>(m_table->rowCount());
    for (int row = 0; row < m_table->rowCount(); ++row)
        if (QWidget* remove = m_table->cellWidget(row, DeleteColumn))
            remove->setEnabled(m_minRows < rowCount);
    m_addButton->setEnabled(rowCount < m_maxRows);
}

std::vector<ListManipulator::TableRow> ListManipulator::rows() const
{
    std::vector<TableRow> result;
    // Row order is position order here, since each move ends in a sort.
    for (int row = 0; row < m_table->rowCount(); ++row)
    {
        TableRow entry;
        QTableWidgetItem const* name = m_table->item(row, NameColumn);
        entry.name = name->text();
        entry.color = m_table->item(row, ColorColumn)->data(Qt::UserRole).value<QColor>();
        QVariant const index = name->data(Qt::UserRole);
        if (index.isValid())
            entry.index = static_cast<std::size_t>(index.toULongLong());
        result.push_back(entry);
    }
    return result;
}

void ListManipulator::setRows(std::vector<TableRow> const& rows)
{
    {
        QSignalBlocker blocker(this);
        m_table->setRowCount(0);
        for (TableRow const& row : rows)
            addToTable(row.color, row.name, row.index);
    }
    emit changed();
}

// Takes the row for the position, which holds because the table is left sorted. The blocker keeps
// the item changes from reaching listeners as `changed`.
void ListManipulator::bakeIndices()
{
    QSignalBlocker blocker(this);
    for (int row = 0; row < m_table->rowCount(); ++row)
        m_table->item(row, NameColumn)->setData(Qt::UserRole, QVariant::fromValue<qulonglong>(static_cast<qulonglong>(row)));
}

// Null for a position outside the list and for a column that holds no button.
QToolButton* ListManipulator::rowButton(int position, int column) const
{
    int const row = rowAt(position);
    return row < 0 ? nullptr : qobject_cast<QToolButton*>(m_table->cellWidget(row, column));
}

int ListManipulator::positionOf(QWidget const* button) const
{
    for (int row = 0; row < m_table->rowCount(); ++row)
        for (int column : {UpColumn, DownColumn, DeleteColumn})
            if (m_table->cellWidget(row, column) == button)
                return m_table->item(row, PositionColumn)->data(Qt::DisplayRole).toInt();
    return -1;
}

int ListManipulator::rowAt(int position) const
{
    for (int row = 0; row < m_table->rowCount(); ++row)
        if (m_table->item(row, PositionColumn)->data(Qt::DisplayRole).toInt() == position)
            return row;
    return -1;
}

void ListManipulator::setPosition(int row, int position)
{
    m_table->item(row, PositionColumn)->setData(Qt::DisplayRole, position);
}

void ListManipulator::moveUp(QWidget const* button)
{
    moveRow(button, -1);
}

void ListManipulator::moveDown(QWidget const* button)
{
    moveRow(button, 1);
}

void ListManipulator::moveRow(QWidget const* button, int offset)
{
    int const position = positionOf(button);
    int const target = position + offset;
    // The position needs its own test: for an unknown button it is -1, and moving down would then
    // give target 0, a valid position.
    if (position < 0 || target < 0 || target >= m_table->rowCount())
        return;
    {
        QSignalBlocker blocker(this);
        // Looked up before the swap, because after the next line two rows share `position`. Moving
        // position 2 up in 0, 1, 2 gives 0, 2, 2, then 0, 2, 1, and the sort exchanges the last
        // two rows.
        int const row = rowAt(position);
        setPosition(rowAt(target), position);
        setPosition(row, target);
        m_table->sortItems(PositionColumn, Qt::AscendingOrder);
    }
    emit changed();
}

void ListManipulator::deleteRow(QWidget const* button)
{
    int const position = positionOf(button);
    if (position < 0)
        return;
    {
        QSignalBlocker blocker(this);
        int const row = rowAt(position);
        // Closes the gap: deleting position 1 of 0 to 3 turns 2 and 3 into 1 and 2. The order of
        // the remaining rows does not change, so no sort follows.
        for (int other = 0; other < m_table->rowCount(); ++other)
        {
            int const otherPosition = m_table->item(other, PositionColumn)->data(Qt::DisplayRole).toInt();
            if (otherPosition > position)
                setPosition(other, otherPosition - 1);
        }
        m_table->removeRow(row);
        enableButtons();
    }
    emit changed();
}

void ListManipulator::chooseColor(int row, int column)
{
    if (column != ColorColumn)
        return;
    QColor const initial = m_table->item(row, ColorColumn)->data(Qt::UserRole).value<QColor>();
    QString const name = m_table->item(row, NameColumn)->text();
    QColor const chosen = QtHelpers::getColour(initial, this, QStringLiteral("%1 color").arg(name));
    // An invalid colour is taken as no choice, and the row keeps the one it has.
    if (!chosen.isValid())
        return;
    {
        QSignalBlocker blocker(this);
        setColor(row, chosen);
    }
    emit changed();
}

// The colour in the user role is what `rows` and `chooseColor` read back; the icon only shows it.
// Setting each role is an item change of its own, hence the blocker in `chooseColor`.
void ListManipulator::setColor(int row, QColor const& color)
{
    QTableWidgetItem* item = m_table->item(row, ColorColumn);
    item->setData(Qt::UserRole, color);
    item->setData(Qt::DecorationRole, colorIcon(color));
}

}    // namespace Ombrelix
