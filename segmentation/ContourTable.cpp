/*
 * Shows the contours of a store in a Qt table and finds the contour behind a cell again. fill
 * writes the frame and index of a contour into every cell of its row, and frameOf, indexOf and
 * contourOf read that address back, so no contour pointer is kept in the table. setColumns and
 * fill have to be given the same withFrames value, or cells and headers do not line up.
 */
#include "segmentation/ContourTable.h"

#include "sdk/seg/ContoursStorageComponent.h"

#include <QHeaderView>
#include <QTableWidget>

#include <algorithm>
#include <vector>

namespace Ombrelix {

namespace {

constexpr int contourFrameRole = 8;
constexpr int contourIndexRole = 16;

}    // namespace

void ContourTable::setUp() const
{
    m_table.setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table.setSelectionMode(QAbstractItemView::SingleSelection);
    m_table.verticalHeader()->hide();
    m_table.horizontalHeader()->setHighlightSections(false);
    m_table.setContextMenuPolicy(Qt::CustomContextMenu);
}

void ContourTable::clear() const
{
    // The column headers survive both calls.
    m_table.clearContents();
    m_table.setRowCount(0);
}

void ContourTable::setColumns(bool withFrames) const
{
    // The count has to be set first, because Qt ignores labels for columns that do not exist.
    m_table.setColumnCount(withFrames ? 3 : 2);
    m_table.setHorizontalHeaderLabels(withFrames ? QStringList{"Name", "Frame", "Creation Mode"} : QStringList{"Name", "Creation Mode"});
    m_table.horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
}

void ContourTable::fill(Seg::ContoursStorageComponent const& store, Filter const& filter, bool withFrames, Seg::Contour const* selected) const
{
    auto pairs = store.filterContours(filter.modes, filter.frame);
    // Without an active label the predicate holds for every pair, so the list ends up empty.
    if (filter.onlyActiveLabel)
        pairs.erase(std::remove_if(pairs.begin(), pairs.end(),
                                   [&](auto const& pair) { return !filter.activeLabel || pair.first->label != *filter.activeLabel; }),
                    pairs.end());
    m_table.setRowCount(int(pairs.size()));
    for (std::size_t row = 0; row < pairs.size(); ++row)
    {
        auto const& [contour, index] = pairs[row];
        std::vector<QTableWidgetItem*> items{new QTableWidgetItem(QString::fromStdString(contour->name))};
        items.front()->setFlags(items.front()->flags() | Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled);
        // The text counts frames from 1, while the stored role below keeps the frame number from
        // 0.
        if (withFrames)
            items.push_back(new QTableWidgetItem(QString::number(contour->frame + 1)));
        items.push_back(new QTableWidgetItem(creationModeText(contour->creationMode)));
        for (std::size_t column = 0; column < items.size(); ++column)
        {
            // The name in column 0 stays editable; frame and creation mode are for display.
            if (column > 0)
                items[column]->setFlags(items[column]->flags() & ~Qt::ItemIsEditable);
            items[column]->setData(contourFrameRole, contour->frame);
            items[column]->setData(contourIndexRole, index);
            // The table takes ownership of the item.
            m_table.setItem(int(row), int(column), items[column]);
        }
        // The row is matched by pointer, so a selected contour that the filter removed leaves no
        // row selected here.
        if (contour == selected)
            m_table.selectRow(int(row));
    }
    m_table.viewport()->update();
}

void ContourTable::setCurrentContour(int frame, int index) const
{
    // Column 0 is enough to test, since all cells of a row carry the same address.
    for (int row = 0; row < m_table.rowCount(); ++row)
        if (QTableWidgetItem* item = m_table.item(row, 0); item && frameOf(*item) == frame && indexOf(*item) == index)
        {
            m_table.setCurrentCell(row, 0);
            break;
        }
}

int ContourTable::frameOf(QTableWidgetItem const& item)
{
    return item.data(contourFrameRole).toInt();
}

int ContourTable::indexOf(QTableWidgetItem const& item)
{
    return item.data(contourIndexRole).toInt();
}

Seg::Contour* ContourTable::contourOf(QTableWidgetItem const* item, Seg::ContoursStorageComponent const* store)
{
    if (!item || !store)
        return nullptr;
    return store->contour(frameOf(*item), indexOf(*item));
}

QString ContourTable::creationModeText(Seg::Contour::CreationMode mode)
{
    // The mode is tested as a bit flag, so a value that combines Automatic with other bits also
    // reads "Automatic"; what is neither that nor exactly Unknown reads "Manual".
    if (mode & Seg::Contour::Automatic)
        return "Automatic";
    return mode == Seg::Contour::Unknown ? "Unknown" : "Manual";
}

}    // namespace Ombrelix
