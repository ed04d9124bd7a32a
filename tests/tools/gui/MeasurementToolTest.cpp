/*
 * Drives the measuring tool as a user does, through its page's buttons, key events and mouse
 * events sent to a slice view, and checks the list rows, the line geometry and the objects in that
 * view. MeasurementFixture builds project, display, tool and page and activates the tool, so each
 * test starts with an empty list over one loaded scan. Expected line ends are computed from the
 * same window positions that the mouse events use. The file test also supplies the dialog answers
 * itself.
 */
#include "sdk/qt/DialogSeam.h"
#include "sdk/view/GlPointBasedAnnotation.h"
#include "sdk/view/InteractiveObject.h"
#include "sdk/view/PointBasedAnnotationManipulator.h"
#include "sdk/view/RadiologyDisplay.h"
#include "tests/model/CapturedLog.h"
#include "tests/tools/ToolFixtures.h"
#include "tools/MeasurementAction.h"

#include <QDir>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fstream>

using namespace Ombrelix;
using GUI::MouseEvent;
using Mode = PointBasedAnnotationManipulator::InteractionMode;

namespace {

/// A measurement tool with its page, active over a loaded dataset shown in a laid-out display.
struct MeasurementFixture
{
    // The tool gets its project and display before its page is made, and its data set before it is
    // activated. With metric false the spacing keeps its numbers (0.5, 0.5, 2.0) and only the flag
    // changes, so the compatibility check cannot be satisfied by the numbers.
    explicit MeasurementFixture(bool metric = true) : tools({40, 30, 4}, 1, false, {0.5, 0.5, 2.0})
    {
        tool.project = tools.project.get();
        tool.display = DisplayWidgetMultiAdapter(display);
        page.reset(tool.ui(nullptr));
        DataSet& dataSet = tools.load();
        if (!metric)
            const_cast<ImageDescriptor&>(dataSet.image->img(-1)->descriptor()).setSpacing({0.5, 0.5, 2.0}, false);
        tool.dataSet = &dataSet;
        for (GUI::View* view : display.views())
            view->setVisibleData(DataList({dataSet.image.get()}));
        display.layout(QSize(800, 600));
        tool.active = true;
        tool.activate();
    }

    ImageView2D& view() { return display.sliceView(0); }
    Eigen::Vector3d world(Eigen::Vector2d const& window) { return view().sliceView().worldAt(window); }
    // A move names no button of its own; what is held down during it is told by buttons alone, as
    // in Qt's mouse events.
    void mouse(MouseEvent::Type type, Eigen::Vector2d const& at, bool held)
    {
        MouseEvent event;
        event.type = type;
        event.button = type == MouseEvent::Move ? MouseEvent::NoButton : MouseEvent::LeftButton;
        event.buttons = held ? MouseEvent::LeftButton : MouseEvent::NoButton;
        event.position = at;
        view().dispatchMouseEvent(event);
    }
    // Passes through the midpoint, so a drag from (300, 300) to (500, 300) also moves over (400,
    // 300). The release reports no held button.
    void drag(Eigen::Vector2d const& from, Eigen::Vector2d const& to)
    {
        mouse(MouseEvent::Press, from, true);
        mouse(MouseEvent::Move, (from + to) / 2, true);
        mouse(MouseEvent::Move, to, true);
        mouse(MouseEvent::Release, to, false);
    }
    bool key(QEvent::Type type, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool repeat = false, int code = Qt::Key_A)
    {
        QKeyEvent event(type, code, modifiers, QString(), repeat);
        return tool.inputEvent(&event);
    }
    QListWidget* list() const { return tool.page().listWidget; }
    QListWidgetItem* current() const { return list()->currentItem(); }
    // The cast is unchecked, so the row must belong to a line with a point based manipulator.
    Mode mode(QListWidgetItem* row) const
    {
        return static_cast<PointBasedAnnotationManipulator*>(tool.object(row)->manipulator())->interactionMode();
    }
    std::size_t objectsInView() { return view().glView().objects().size(); }

    // Members are destroyed from the last to the first: the page goes before the tool, and the
    // tool before the display and the project it points to.
    TestSupport::ToolProject tools;
    GUI::RadiologyDisplay display;
    MeasurementAction tool;
    std::unique_ptr<QWidget> page;
};

}    // namespace

TEST(MeasurementTool, OnlyImagesWithMetricSpacingCanBeMeasured)
{
    for (bool metric : {true, false})
    {
        MeasurementFixture measuring(metric);
        EXPECT_EQ(measuring.tool.isDataSetCompatible(*measuring.tool.dataSet), metric);
    }
}

TEST(MeasurementTool, ALineIsDrawnByDraggingAndThenEditedByItsEndsAndBody)
{
    MeasurementFixture measuring;
    measuring.tool.page().Add->pressed();
    QListWidgetItem* row = measuring.current();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text(), "In progress");
    EXPECT_EQ(measuring.mode(row), Mode::Place);
    EXPECT_EQ(measuring.objectsInView(), 1u);
    EXPECT_TRUE(measuring.tool.line(row)->selected());

    Eigen::Vector2d const a(300, 300), b(500, 300);
    measuring.drag(a, b);
    GlLine const& line = *measuring.tool.line(row);
    ASSERT_EQ(line.points().size(), 2u);
    EXPECT_TRUE(line.points()[0].isApprox(measuring.world(a)));
    EXPECT_TRUE(line.points()[1].isApprox(measuring.world(b)));
    EXPECT_EQ(measuring.mode(row), Mode::Edit);
    double const length = (measuring.world(b) - measuring.world(a)).norm();
    EXPECT_EQ(row->text().toStdString(), fmt::format("{:.2f} mm", length));

    // An end moves alone; the body moves the whole line.
    Eigen::Vector2d const c(500, 400);
    // Pressed about 3.6 pixels off the end, which is near enough to take hold of it. The end then
    // lands on c itself, not on c plus the offset of the press.
    measuring.drag(b + Eigen::Vector2d(3, 2), c);
    EXPECT_TRUE(line.points()[0].isApprox(measuring.world(a)));
    EXPECT_TRUE(line.points()[1].isApprox(measuring.world(c)));
    // The press at (400, 350) lies halfway between the ends, so both shift by (-50, 20): to (250,
    // 320) and (450, 420).
    Eigen::Vector2d const middle = (a + c) / 2, shift(-50, 20);
    measuring.drag(middle, middle + shift);
    EXPECT_TRUE(line.points()[0].isApprox(measuring.world(a + shift)));
    EXPECT_TRUE(line.points()[1].isApprox(measuring.world(c + shift)));

    // A press away from the line is left to the view.
    Eigen::Vector3d const before = line.points()[0];
    // The line now runs from (250, 320) to (450, 420), far from this drag. The comparison is exact
    // because the point must not be touched at all.
    measuring.drag({100, 100}, {150, 100});
    EXPECT_EQ(line.points()[0], before);
}

TEST(MeasurementTool, AddReplacesALineStillBeingPlacedAndKeepsAPlacedOne)
{
    MeasurementFixture measuring;
    QPushButton* add = measuring.tool.page().Add;
    add->pressed();
    // The first line has not been drawn yet, so the second press takes its place instead of
    // leaving two unfinished rows.
    add->pressed();
    EXPECT_EQ(measuring.list()->count(), 1);
    EXPECT_EQ(measuring.objectsInView(), 1u);

    measuring.drag({300, 300}, {400, 350});
    QListWidgetItem* placed = measuring.current();
    add->pressed();
    EXPECT_EQ(measuring.list()->count(), 2);
    EXPECT_EQ(measuring.objectsInView(), 2u);
    EXPECT_FALSE(measuring.tool.line(placed)->selected());
    EXPECT_TRUE(measuring.tool.line(measuring.current())->selected());
}

TEST(MeasurementTool, TheAKeyAddsOnEveryPlainOrModifiedPressOnly)
{
    struct Case
    {
        char const* name;
        QEvent::Type type;
        Qt::KeyboardModifiers modifiers;
        bool repeat;
        int key;
        bool consumed;
        int rows;
    };
    // A held key and a release are consumed without adding a row, so one long press gives one
    // line, while B is not consumed. A fresh fixture per case makes each expected count start from
    // zero.
    for (Case const& c : {Case{"A", QEvent::KeyPress, Qt::NoModifier, false, Qt::Key_A, true, 1},
                          Case{"Shift+A", QEvent::KeyPress, Qt::ShiftModifier, false, Qt::Key_A, true, 1},
                          Case{"Ctrl+A", QEvent::KeyPress, Qt::ControlModifier, false, Qt::Key_A, true, 1},
                          Case{"held A", QEvent::KeyPress, Qt::NoModifier, true, Qt::Key_A, true, 0},
                          Case{"release", QEvent::KeyRelease, Qt::NoModifier, false, Qt::Key_A, true, 0},
                          Case{"other key", QEvent::KeyPress, Qt::NoModifier, false, Qt::Key_B, false, 0}})
    {
        SCOPED_TRACE(c.name);
        MeasurementFixture measuring;
        EXPECT_EQ(measuring.key(c.type, c.modifiers, c.repeat, c.key), c.consumed);
        EXPECT_EQ(measuring.list()->count(), c.rows);
    }
}

TEST(MeasurementTool, RemoveClearAndDeactivationTakeLinesOutOfListAndViews)
{
    MeasurementFixture measuring;
    MeasurementAction& tool = measuring.tool;
    // The lengths are 5.00, 1.41 and 1.00 mm, all different, so the text of the current row shows
    // that the line added last became current.
    tool.addPlacedLines({{{0, 0, 0}, {3, 4, 0}}, {{1, 1, 0}, {2, 2, 0}}, {{5, 5, 0}, {6, 5, 0}}});
    ASSERT_EQ(measuring.list()->count(), 3);
    EXPECT_EQ(measuring.current()->text(), "1.00 mm");

    tool.page().Remove->pressed();
    EXPECT_EQ(measuring.list()->count(), 2);
    EXPECT_EQ(measuring.objectsInView(), 2u);
    // Without a current row Remove has nothing to act on and leaves both lines.
    measuring.list()->setCurrentItem(nullptr);
    tool.page().Remove->pressed();
    EXPECT_EQ(measuring.list()->count(), 2);

    tool.page().Clear->pressed();
    EXPECT_EQ(measuring.list()->count(), 0);
    EXPECT_EQ(measuring.objectsInView(), 0u);

    tool.addPlacedLines({{{0, 0, 0}, {3, 4, 0}}});
    tool.deactivate();
    EXPECT_EQ(measuring.list()->count(), 0);
    EXPECT_EQ(measuring.objectsInView(), 0u);
}

TEST(MeasurementTool, ExportAndImportGoThroughTheFileAndReportFailures)
{
    QTemporaryDir folder;
    QString const path = folder.filePath("lines.json");
    QString answer = path;
    // The answerer reads answer by reference at each request, so assigning to it later redirects
    // the dialogs that follow.
    auto const previous = QtHelpers::setDialogAnswerer([&](QtHelpers::DialogRequest const&) {
        QtHelpers::DialogAnswer reply;
        if (!answer.isEmpty())
            reply.paths = QStringList{answer};
        return std::optional(reply);
    });

    MeasurementFixture measuring;
    MeasurementAction& tool = measuring.tool;
    tool.page().Export->pressed();
    std::ifstream empty(path.toStdString());
    // An export without lines still writes a file that parses. Indexing a non-const json object by
    // a key it lacks yields null too, so this holds for a null entry as well as for no entry.
    EXPECT_TRUE(nlohmann::json::parse(empty)["measurements"].is_null());

    MeasurementFile::Lines const lines{{{0, 0, 0}, {3, 4, 0}}, {{1.5, -2, 7}, {2, 2, 0}}};
    tool.addPlacedLines(lines);
    tool.page().Add->pressed();    // unplaced: skipped on export
    tool.page().Export->pressed();
    tool.page().Clear->pressed();
    tool.page().Import->pressed();
    ASSERT_EQ(measuring.list()->count(), 2);
    MeasurementFile::Lines read = tool.lines();
    // Sorted by the x of the first end (0 and 1.5), so the comparison does not depend on the order
    // of the rows.
    std::sort(read.begin(), read.end(), [](auto const& x, auto const& y) { return x[0].x() < y[0].x(); });
    EXPECT_EQ(read, lines);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(measuring.mode(measuring.list()->item(i)), Mode::Edit);
    measuring.page->resize(420, 300);
    QString const renders = qEnvironmentVariable("OMBRELIX_RENDER_DIR", QDir::tempPath());
    QDir().mkpath(renders);
    measuring.page->grab().save(renders + "/measurement-page.png");

    {
        // The inner scope closes the stream, which puts the unfinished array on disk before Import
        // reads it.
        std::ofstream broken(path.toStdString());
        broken << "{\"measurements\": [";
    }
    TestSupport::CapturedLog log;
    tool.page().Import->pressed();
    EXPECT_EQ(measuring.list()->count(), 2);
    EXPECT_FALSE(log.empty());

    // The folder does not exist, so the file cannot be opened for writing.
    answer = folder.filePath("missing/lines.json");
    tool.page().Export->pressed();
    EXPECT_TRUE(log.contains(Log::Level::Error, "", "Failed to write measurements json " + answer.toStdString()));
    EXPECT_EQ(measuring.list()->count(), 2);
    // The answerer above refers to locals of this test, so it must not stay installed after it.
    QtHelpers::setDialogAnswerer(previous);
}
