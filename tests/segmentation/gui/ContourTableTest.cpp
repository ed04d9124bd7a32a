/*
 * Checks the table that lists stored contours: which rows a filter lets through, what the cells
 * say, and how a cell leads back to its contour. The tests fill a contour store by hand, let
 * ContourTable write into a plain QTableWidget, and read the widget. An item carries a frame and
 * an index within that frame, so finding its contour needs the store as it is now, not as it was
 * when the table was filled.
 */
#include "sdk/seg/ContoursStorageComponent.h"
#include "segmentation/ContourTable.h"

#include <gtest/gtest.h>

#include <QTableWidget>

using namespace Ombrelix;
using Seg::Contour;

namespace {

Contour listedContour(int frame, char const* name, int label, Contour::CreationMode mode)
{
    Contour contour;
    contour.frame = frame;
    contour.name = name;
    contour.label = label;
    contour.creationMode = mode;
    contour.points = {{1, 1, 0}, {5, 1, 0}, {5, 5, 0}};
    return contour;
}

// Turns a row into one string such as "Liver 1|1|Manual" so whole tables can be compared at once.
// An item must exist in each cell, as its text is read without a null check.
QStringList rows(QTableWidget const& table)
{
    QStringList texts;
    for (int row = 0; row < table.rowCount(); ++row)
    {
        QStringList cells;
        for (int column = 0; column < table.columnCount(); ++column)
            cells << table.item(row, column)->text();
        texts << cells.join("|");
    }
    return texts;
}

}    // namespace

TEST(ContourTable, ListsTheContoursPassingTheFilter)
{
    Seg::ContoursStorageComponent store;
    store.add(listedContour(0, "Liver 1", 1, Contour::Manual));
    store.add(listedContour(0, "Spleen 1", 2, Contour::Automatic));
    store.add(listedContour(1, "Liver 2", 1, Contour::Unknown));
    // The label counts only while onlyActive is set: the first case passes label 1 with it off and
    // still expects the Spleen row. With it on and no label given, as in the last case, nothing is
    // listed.
    auto filter = [](Contour::CreationMode modes, std::optional<int> frame, bool onlyActive, std::optional<int> label) {
        ContourTable::Filter f;
        f.modes = modes;
        f.frame = frame;
        f.onlyActiveLabel = onlyActive;
        f.activeLabel = label;
        return f;
    };
    struct Case
    {
        ContourTable::Filter filter;
        bool withFrames;
        QStringList expected;
    } const cases[] = {
        {filter(Contour::AllModes, std::nullopt, false, 1), true, {"Liver 1|1|Manual", "Spleen 1|1|Automatic", "Liver 2|2|Unknown"}},
        {filter(Contour::Manual, 0, false, std::nullopt), false, {"Liver 1|Manual"}},
        {filter(Contour::Automatic, std::nullopt, false, std::nullopt), true, {"Spleen 1|1|Automatic"}},
        {filter(Contour::AllModes, std::nullopt, true, 1), true, {"Liver 1|1|Manual", "Liver 2|2|Unknown"}},
        {filter(Contour::AllModes, std::nullopt, true, std::nullopt), true, {}},
    };
    QTableWidget widget;
    ContourTable const table(widget);
    for (Case const& c : cases)
    {
        table.clear();
        // The columns are set before filling, with the same flag for both calls, since the frame
        // column shifts the mode from the second cell to the third. Frames are shown counting from
        // 1, so frame 0 reads "1".
        table.setColumns(c.withFrames);
        table.fill(store, c.filter, c.withFrames, nullptr);
        EXPECT_EQ(rows(widget), c.expected) << c.expected.join(", ").toStdString();
    }
}

TEST(ContourTable, ItemsLeadBackToTheirContoursAndOnlyNamesAreEditable)
{
    Seg::ContoursStorageComponent store;
    store.add(listedContour(0, "Liver 1", 1, Contour::Manual));
    store.add(listedContour(0, "Spleen 1", 2, Contour::Manual));
    store.add(listedContour(2, "Liver 2", 1, Contour::Manual));
    QTableWidget widget;
    ContourTable const table(widget);
    table.setUp();
    table.setColumns(true);
    table.fill(store, {}, true, store.contour(0, 1));

    // One selected row of three columns gives three selected items. Contour 1 of frame 0 is the
    // second contour listed, hence row 1.
    ASSERT_EQ(widget.selectedItems().size(), 3);
    EXPECT_EQ(widget.selectedItems().front()->row(), 1);
    for (int row = 0; row < widget.rowCount(); ++row)
        for (int column = 0; column < widget.columnCount(); ++column)
        {
            QTableWidgetItem const* item = widget.item(row, column);
            EXPECT_EQ(ContourTable::contourOf(item, &store)->name, widget.item(row, 0)->text().toStdString());
            EXPECT_EQ(bool(item->flags() & Qt::ItemIsEditable), column == 0) << row << "," << column;
        }
    EXPECT_EQ(ContourTable::frameOf(*widget.item(2, 0)), 2);
    // The index starts again in each frame: the third row is contour 0 of frame 2, not contour 2.
    EXPECT_EQ(ContourTable::indexOf(*widget.item(2, 0)), 0);

    table.setCurrentContour(2, 0);
    EXPECT_EQ(widget.currentRow(), 2);
    // No row belongs to frame 3, so the current row stays where the previous call put it.
    table.setCurrentContour(3, 0);
    EXPECT_EQ(widget.currentRow(), 2);

    // An item of a contour that went away leads nowhere.
    ASSERT_TRUE(store.remove(0, 1));
    // The table is not refilled after the removal, so this item still says frame 0, index 1, while
    // that frame now holds a single contour.
    EXPECT_EQ(ContourTable::contourOf(widget.item(1, 0), &store), nullptr);
    EXPECT_EQ(ContourTable::contourOf(widget.item(0, 0), nullptr), nullptr);
    EXPECT_EQ(ContourTable::contourOf(nullptr, &store), nullptr);
}
