/*
 * Exercises a table of named, coloured rows that can be added, deleted, moved, renamed and
 * recoloured. The tests press the row buttons or emit the table's signals, then read the result
 * back through rows(). A row may carry an index that travels with it through moves, which lets a
 * caller trace it to its earlier place, until bakeIndices() renumbers the rows. Several tests also
 * count the changed signal, to show that refused or cancelled actions stay silent.
 */
#include "widgets/ListManipulator.h"

#include "tests/widgets/gui/DialogAnswers.h"
#include "tests/widgets/gui/Rendering.h"
#include "utils/Utils.h"

#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace Ombrelix;
using TestSupport::DialogAnswers;

namespace {

// Alpha is set to 1.0 whatever the palette holds, because default rows are expected to be opaque.
QColor listPaletteEntry(std::size_t entry)
{
    std::array<double, 4> const& rgba = Utils::colors()[entry];
    return QColor::fromRgbF(rgba[0], rgba[1], rgba[2], 1.0);
}

QStringList names(ListManipulator const& list)
{
    QStringList result;
    for (ListManipulator::TableRow const& row : list.rows())
        result << row.name;
    return result;
}

std::vector<std::optional<std::size_t>> indices(ListManipulator const& list)
{
    std::vector<std::optional<std::size_t>> result;
    for (ListManipulator::TableRow const& row : list.rows())
        result.push_back(row.index);
    return result;
}

// Counts changed signals from the moment it is built, so calls made earlier do not show up. The
// connected lambda keeps a pointer to this object, which therefore must not be copied or moved
// while the list can still emit.
struct ChangeCount
{
    explicit ChangeCount(ListManipulator& list)
    {
        QObject::connect(&list, &ListManipulator::changed, [this] { ++count; });
    }
    int count = 0;
};

}    // namespace

TEST(ListManipulator, AddsDefaultRowsWithinTheLimits)
{
    // The numbers are the fewest and the most rows: deleting is blocked at 1 and adding at 20.
    ListManipulator list("Tag", "Tags", 1, 20);
    ASSERT_NE(list.findChild<QLabel*>(), nullptr);
    EXPECT_EQ(list.findChild<QLabel*>()->text(), "<b>Tags</b>");
    ChangeCount changes(list);
    for (int i = 0; i < 3; ++i)
        list.addButton()->click();
    EXPECT_EQ(changes.count, 3);
    EXPECT_EQ(names(list), QStringList({"Tag 1", "Tag 2", "Tag 3"}));
    std::vector<ListManipulator::TableRow> const rows = list.rows();
    for (std::size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(rows[i].color, listPaletteEntry(i + 1)) << i;
        // Rows added here have no earlier place, so they carry no index.
        EXPECT_FALSE(rows[i].index) << i;
    }

    ListManipulator single("Tag", "Tags", 1, 20);
    single.addDefault();
    EXPECT_FALSE(single.rowButton(0, ListManipulator::DeleteColumn)->isEnabled());
    single.addDefault();
    EXPECT_TRUE(single.rowButton(0, ListManipulator::DeleteColumn)->isEnabled());

    while (list.table()->rowCount() < 20)
        list.addDefault();
    EXPECT_FALSE(list.addButton()->isEnabled());
    // Row 4 is Tag 5. Once it is gone Tag 6 moves up into its place and keeps its name, as rows
    // are not renumbered.
    list.rowButton(4, ListManipulator::DeleteColumn)->click();
    EXPECT_TRUE(list.addButton()->isEnabled());
    EXPECT_EQ(list.table()->rowCount(), 19);
    EXPECT_EQ(names(list)[4], "Tag 6");

    // An empty first argument leaves out the title label, even though the second one has text.
    ListManipulator untitled("", "Tags", 0, 20);
    EXPECT_EQ(untitled.findChild<QLabel*>(), nullptr);
}

TEST(ListManipulator, MovesKeepIndicesUntilBaked)
{
    ListManipulator list("Tag", "Tags", 0, 20);
    ChangeCount changes(list);
    list.setRows({{"seven", Qt::red, 7}, {"three", Qt::green, 3}, {"none", Qt::blue, std::nullopt}});
    // Setting three rows at once counts as one change.
    EXPECT_EQ(changes.count, 1);
    EXPECT_EQ(names(list), QStringList({"seven", "three", "none"}));
    EXPECT_EQ(indices(list), (std::vector<std::optional<std::size_t>>{7, 3, std::nullopt}));
    EXPECT_EQ(list.rows()[1].color, QColor(Qt::green));

    list.rowButton(0, ListManipulator::UpColumn)->click();
    list.rowButton(2, ListManipulator::DownColumn)->click();
    EXPECT_EQ(changes.count, 1) << "moves past the ends do nothing";

    // Moving row 2 up gives seven, none, three; moving row 1 up then gives none, seven, three.
    // Each move is one change, which takes the count from 1 to 3.
    list.rowButton(2, ListManipulator::UpColumn)->click();
    list.rowButton(1, ListManipulator::UpColumn)->click();
    EXPECT_EQ(changes.count, 3);
    EXPECT_EQ(names(list), QStringList({"none", "seven", "three"}));
    EXPECT_EQ(indices(list), (std::vector<std::optional<std::size_t>>{std::nullopt, 7, 3}));
    // Every row now gets its current position as its index, including the one that had none. The
    // rows themselves stay as they are, so no change is signalled.
    list.bakeIndices();
    EXPECT_EQ(changes.count, 3);
    EXPECT_EQ(indices(list), (std::vector<std::optional<std::size_t>>{0, 1, 2}));

    // Swapping the first two rows after the renumbering gives 1, 0, 2, so indices now refer to the
    // order at that moment.
    list.rowButton(0, ListManipulator::DownColumn)->click();
    EXPECT_EQ(names(list), QStringList({"seven", "none", "three"}));
    EXPECT_EQ(indices(list), (std::vector<std::optional<std::size_t>>{1, 0, 2}));
}

TEST(ListManipulator, ColoursComeFromTheColourDialogAndNamesAreEditedInPlace)
{
    ListManipulator list("Tag", "Tags", 0, 20);
    list.setRows({{"Liver", Qt::red, 0}, {"Spleen", Qt::green, 1}});
    ChangeCount changes(list);
    DialogAnswers answers;
    QStringList titles;
    // The handler reads this variable at each request, so assigning to it later changes the next
    // reply. It starts as an invalid colour, which acts as a cancelled dialog.
    QColor answer;
    answers.answer(DialogAnswers::Kind::Colour, [&](QtHelpers::DialogRequest const& request) {
        titles << request.title;
        QtHelpers::DialogAnswer reply;
        reply.colour = answer;
        return reply;
    });

    emit list.table()->cellClicked(1, ListManipulator::ColorColumn);
    EXPECT_EQ(list.rows()[1].color, QColor(Qt::green)) << "cancelled";
    answer = QColor(10, 20, 30);
    // A click on the name must not ask for a colour: three clicks are made, yet only two titles
    // are recorded.
    emit list.table()->cellClicked(1, ListManipulator::NameColumn);
    emit list.table()->cellClicked(1, ListManipulator::ColorColumn);
    EXPECT_EQ(titles, QStringList({"Spleen color", "Spleen color"}));
    EXPECT_EQ(list.rows()[1].color, QColor(10, 20, 30));
    EXPECT_EQ(changes.count, 1);

    // Changing the item's text has the same effect as typing in the cell, and it must reach rows()
    // and be signalled.
    list.table()->item(0, ListManipulator::NameColumn)->setText("Left liver");
    EXPECT_EQ(changes.count, 2);
    EXPECT_EQ(names(list), QStringList({"Left liver", "Spleen"}));
}

TEST(ListManipulator, RowsBeyondThePaletteWrapRoundItsColours)
{
    ListManipulator list("Tag", "", 0, 300);
    // The parentheses matter: they make 255 copies of one row. The default rows that follow are
    // numbers 256 and 257.
    list.setRows(std::vector<ListManipulator::TableRow>(255, {"row", Qt::gray, std::nullopt}));
    list.addDefault();
    list.addDefault();
    std::vector<ListManipulator::TableRow> const rows = list.rows();
    ASSERT_EQ(rows.size(), 257u);
    EXPECT_EQ(rows[255].name, "Tag 256");
    // The palette starts over at entry 1, not 0, so row 256 looks like the first default row and
    // row 257 like the second.
    EXPECT_EQ(rows[255].color, listPaletteEntry(1));
    EXPECT_EQ(rows[256].color, listPaletteEntry(2));
    EXPECT_TRUE(list.addButton()->isEnabled());
}

TEST(ListManipulator, Renders)
{
    ListManipulator list("Tag", "Tags", 0, 20);
    for (int i = 0; i < 4; ++i)
        list.addDefault();
    list.resize(300, 240);
    list.show();
    QImage const image = TestSupport::rendering(list, "list_manipulator");
    EXPECT_EQ(TestSupport::unshownTexts(list, image), QStringList());
    QTableWidget const& table = *list.table();
    ASSERT_EQ(table.rowCount(), 4);
    for (int row = 0; row < table.rowCount(); ++row)
    {
        SCOPED_TRACE(row);
        // The cell's rectangle is relative to the table's viewport, while the image covers the
        // whole widget, so it is shifted by the viewport's position in the list.
        auto area = [&](int column) {
            return table.visualItemRect(table.item(row, column)).translated(TestSupport::areaIn(list, *table.viewport()).topLeft());
        };
        EXPECT_GT(TestSupport::pixelsOfColour(image, area(ListManipulator::ColorColumn), list.rows()[std::size_t(row)].color), 16)
            << "the swatch shows the row's colour";
        EXPECT_TRUE(TestSupport::showsSomething(image, area(ListManipulator::NameColumn))) << "the name is written";
    }
}
