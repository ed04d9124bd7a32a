#include "tests/support/SystemInput.h"
#include "tests/tools/gui/PanelFixture.h"
#include "widgets/Documentation.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Ombrelix;
using TestSupport::PanelFixture;
using TestSupport::StandInAction;

namespace {

QString renderFolder()
{
    QString const folder = qEnvironmentVariable("OMBRELIX_RENDER_DIR", QDir::tempPath());
    QDir().mkpath(folder);
    return folder;
}

/// The twelve stand-ins listed, without the undo tool.
void listStandIns(PanelFixture& fixture)
{
    QStringList names;
    for (char const* name : TestSupport::standInNames)
        names << name;
    fixture.listOnly(names);
}

/// The key badge of a row of the open tool list.
QImage badgeOf(QImage const& list, int row)
{
    return list.copy(list.width() - 70, row * 60 + 15, 55, 30);
}

/// The open tool list as drawn, 500 pixels wide.
QImage renderList(PanelFixture& fixture)
{
    FatDropdown* dropdown = fixture.panel->dropdown();
    dropdown->showPopup();
    QAbstractItemView* list = dropdown->view();
    list->setMinimumSize(500, int(fixture.panel->visibleActions().size()) * 60);
    QImage const rendering = list->grab().toImage();
    dropdown->hidePopup();
    return rendering;
}

}    // namespace

TEST(ToolList, BadgesNumberTheListedRowsWhateverToolsAreLeftOut)
{
    PanelFixture fixture;
    fixture.panel->show();
    listStandIns(fixture);
    QImage const full = renderList(fixture);
    fixture.listOnly({"Pointer", "Brush", "Thresholding"});
    QImage const some = renderList(fixture);
    EXPECT_TRUE(some.save(renderFolder() + "/tool-list-some.png"));
    // The brush in the second row reads F2 and thresholding in the third F3, as the rows of the full list do.
    for (int row : {1, 2})
        EXPECT_EQ(badgeOf(some, row), badgeOf(full, row)) << row;
    EXPECT_NE(badgeOf(some, 1), badgeOf(some, 2));
}

TEST(ToolList, RowsOfAnUnlockedRemoteDatasetAreDimmedWithTheirKeyBadges)
{
    // A remote dataset whose lock another user holds: this user has none.
    PanelFixture fixture(false, false, {16, 12, 4}, {0.5, 0.5, 2.0}, Project::Remote);
    listStandIns(fixture);
    fixture.panel->show();
    DataSet& dataSet = fixture.load();
    ASSERT_FALSE(dataSet.hasLock());
    ASSERT_EQ(fixture.panel->visibleActions().size(), 12u);

    FatDropdown* dropdown = fixture.panel->dropdown();
    dropdown->showPopup();
    QAbstractItemView* list = dropdown->view();
    list->setMinimumSize(500, 12 * 60);
    QImage const rendering = list->grab().toImage();
    EXPECT_TRUE(rendering.save(renderFolder() + "/tool-list.png"));
    dropdown->grab().toImage().save(renderFolder() + "/tool-list-face.png");
    dropdown->hidePopup();

    // The rows of F1 to F10 carry their key's badge at the right; F11 switches the window to full screen, so the rows
    // after carry none.
    auto const badgeShown = [&](int row) {
        QRect const badge(rendering.width() - 70, row * 60 + 15, 55, 30);
        QRgb const background = rendering.pixel(badge.left(), badge.center().y());
        for (int y = badge.top(); y <= badge.bottom(); ++y)
            for (int x = badge.left(); x <= badge.right(); ++x)
                if (rendering.pixel(x, y) != background)
                    return true;
        return false;
    };
    for (int row = 0; row < 12; ++row)
        EXPECT_EQ(badgeShown(row), row < 10) << row;

    QAbstractItemModel* model = dropdown->model();
    for (int row = 0; row < 12; ++row)
    {
        QString const name = TestSupport::standInNames[row];
        bool const readOnly = name == "Pointer" || name == "Measurements";
        EXPECT_EQ(model->index(row, 0).data(Qt::ToolTipRole).toString(), readOnly ? "" : "This tool is not compatible with the current data") << row;
    }
    // Only read-only tools got the dataset; choosing the brush leaves it inactive with its page disabled.
    auto* brush = dynamic_cast<StandInAction*>(fixture.panel->actions()[3].action.get());
    EXPECT_EQ(brush->dataSet, nullptr);
    dropdown->setCurrentIndex(3);
    EXPECT_FALSE(brush->active);
    EXPECT_FALSE(fixture.panel->stack()->widget(3)->isEnabled());
}

TEST(ToolList, CompactRowsAreSmaller)
{
    PanelFixture normal(false, false);
    PanelFixture compact(false, true);
    QStyleOptionViewItem option;
    QModelIndex const first = normal.panel->dropdown()->model()->index(0, 0);
    EXPECT_EQ(normal.panel->dropdown()->itemDelegate()->sizeHint(option, first).height(), 60);
    EXPECT_EQ(compact.panel->dropdown()->itemDelegate()->sizeHint(option, compact.panel->dropdown()->model()->index(0, 0)).height(), 45);
    EXPECT_EQ(compact.panel->dropdown()->scale, 0.75);

    listStandIns(compact);
    compact.panel->show();
    compact.panel->dropdown()->showPopup();
    compact.panel->dropdown()->view()->setMinimumSize(375, 12 * 45);
    EXPECT_TRUE(compact.panel->dropdown()->view()->grab().toImage().save(renderFolder() + "/tool-list-compact.png"));
    compact.panel->dropdown()->hidePopup();
}

TEST(ToolList, HelpSquareOpensThePageWithoutAnchorAndOtherClicksOpenTheList)
{
    PanelFixture fixture;
    fixture.panel->show();
    listStandIns(fixture);
    std::vector<QUrl> opened;
    UI::DesktopOpener const previous = UI::setDesktopOpener([&](QUrl const& url) {
        opened.push_back(url);
        return true;
    });
    FatDropdown* dropdown = fixture.panel->dropdown();
    dropdown->setCurrentIndex(3);
    ASSERT_EQ(fixture.panel->actions()[std::size_t(fixture.panel->currentAction())].text, "Brush");

    QPoint const help = FatDropdown::helpSquare(dropdown->size()).center();
    QMouseEvent press(QEvent::MouseButtonPress, help, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(dropdown, &press);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], UI::documentationUrl("annotation.html"));
    EXPECT_FALSE(dropdown->view()->isVisible());

    // The measurements have no page: no help square, a click there opens the list.
    dropdown->setCurrentIndex(10);
    QMouseEvent again(QEvent::MouseButtonPress, help, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(dropdown, &again);
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_TRUE(dropdown->view()->isVisible());
    dropdown->hidePopup();
    UI::setDesktopOpener(previous);
}

namespace {

/// A click of the left button at a point of the screen on `widget`, as the window system delivers it.
void clickAt(QWidget* widget, QPoint const& global)
{
    QPoint const local = widget->mapFromGlobal(global);
    QMouseEvent move(QEvent::MouseMove, local, global, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
    {
        QMouseEvent event(type, local, global, Qt::LeftButton, type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
    }
    QApplication::processEvents();
}

/// The stand-ins listed in a panel shown at a place of the screen.
void showListed(PanelFixture& fixture)
{
    listStandIns(fixture);
    fixture.panel->move(200, 150);
    fixture.panel->show();
    fixture.load();
}

/// Clicks the tool list open and waits until a release is no longer as quick as a double click after the opening
/// (which is not taken for a choice).
void openList(FatDropdown* dropdown)
{
    clickAt(dropdown, dropdown->mapToGlobal(QPoint(dropdown->width() / 4, dropdown->height() / 2)));
    EXPECT_TRUE(dropdown->view()->isVisible());
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < QApplication::doubleClickInterval() + 50)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

}    // namespace

// The list opens at the same place whichever tool is current: a tool's row is where it was the last time, so a click
// where the user saw a tool chooses that tool.
TEST(ToolList, TheListOpensAtTheSamePlaceWhicheverToolIsCurrent)
{
    PanelFixture fixture;
    showListed(fixture);
    FatDropdown* dropdown = fixture.panel->dropdown();
    QAbstractItemView* list = dropdown->view();
    auto const rowOnScreen = [&](int row) {
        QRect const rect = list->visualRect(list->model()->index(row, 0));
        return QRect(list->viewport()->mapToGlobal(rect.topLeft()), rect.size());
    };

    ASSERT_EQ(dropdown->currentIndex(), 0);
    openList(dropdown);
    QRect const fifth = rowOnScreen(5);
    QRect const second = rowOnScreen(2);
    clickAt(list->viewport(), second.center());
    ASSERT_FALSE(list->isVisible());
    EXPECT_EQ(dropdown->currentIndex(), 2);

    openList(dropdown);
    EXPECT_EQ(rowOnScreen(5), fifth) << "the rows moved with the current tool";
    clickAt(list->viewport(), fifth.center());
    EXPECT_EQ(dropdown->currentIndex(), 5) << "a click where the sixth tool was chose another";

    openList(dropdown);
    EXPECT_EQ(rowOnScreen(2), second);
    clickAt(list->viewport(), second.center());
    EXPECT_EQ(dropdown->currentIndex(), 2);
}

// Resting the pointer on the row cut off at the bottom of the open list leaves the rows where they are, so the click
// that follows chooses the tool the user saw under the pointer.
TEST(ToolList, HoveringTheLastRowShownDoesNotScrollTheList)
{
    PanelFixture fixture;
    showListed(fixture);
    FatDropdown* dropdown = fixture.panel->dropdown();
    dropdown->setMaxVisibleItems(5);
    QAbstractItemView* list = dropdown->view();
    openList(dropdown);
    ASSERT_TRUE(list->isVisible());
    QElapsedTimer waited;
    waited.start();

    QWindow* const popup = list->window()->windowHandle();
    QPoint const nearBottom(list->viewport()->width() / 3, list->viewport()->height() - 4);
    int const rowSeen = list->indexAt(nearBottom).row();
    ASSERT_GE(rowSeen, 0);
    QPoint const inPopup = list->viewport()->mapTo(list->window(), nearBottom);
    for (int step = 6; step >= 0; --step)
    {
        TestSupport::systemMouse(popup, QEvent::MouseMove, inPopup - QPoint(0, step), Qt::NoButton, Qt::NoButton);
        waited.restart();
        while (waited.elapsed() < 60)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_EQ(list->indexAt(nearBottom).row(), rowSeen) << "the rows moved under a resting pointer";
    TestSupport::systemMouse(popup, QEvent::MouseButtonPress, inPopup, Qt::LeftButton, Qt::LeftButton);
    TestSupport::systemMouse(popup, QEvent::MouseButtonRelease, inPopup, Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(list->isVisible());
    EXPECT_EQ(dropdown->currentIndex(), rowSeen) << "the click chose another tool than the one under the pointer";
}
