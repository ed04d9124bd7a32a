/*
 * Runs the geometric annotation tool against a real display model and checks how landmarks, lines
 * and boxes are drawn, focused, dragged, retyped and deleted. GeometricFixture wires the project,
 * shared state, display, page and tool together; tests then send mouse events to a view or key
 * events to the tool and read the result from the dataset's annotation data, whose focus the table
 * selection follows and sets. Window and world positions are converted through the view itself, so
 * expected points are computed rather than written down. Two tests go further and send system
 * input to a real window or message box.
 */
#include "model/DataSet.h"
#include "files/PathLoading.h"
#include "model/Project.h"
#include "sdk/dicom/DicomIoAlgorithm.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/qt/IntAdjusterWidget.h"
#include "sdk/view/BoxAnnotationManipulator.h"
#include "sdk/view/GlBox.h"
#include "sdk/view/GlPoint.h"
#include "sdk/view/QtDisplayWidget.h"
#include "sdk/view/RadiologyDisplay.h"
#include "tests/model/CapturedLog.h"
#include "tests/support/SystemInput.h"
#include "tests/support/TestSupport.h"
#include "tests/tools/ToolFixtures.h"
#include "tools/AnnotationActionSharedState.h"
#include "tools/GeometricAnnotationsAction.h"
#include "widgets/UiHelpers.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Ombrelix;
using GUI::MouseEvent;
using Kind = GeometricAnnotationKind;

namespace {

/// The geometric tool with its page, active over a loaded dataset of two frames (1 mm voxels) shown in a laid-out
/// display. The active layer has the types Tip (landmark), Lesion (box), Ruler (line) and Apex (landmark).
struct GeometricFixture
{
    explicit GeometricFixture(Eigen::Vector3i const& size = {40, 30, 8}) : GeometricFixture(TestSupport::framesOf(size, 2)) {}
    // Takes the image over into the project. The raw pointers dataSet and data point into that
    // project and are valid as long as it lives.
    explicit GeometricFixture(std::unique_ptr<SharedImageSet> image) : project(TestSupport::findingsProject(std::move(image)))
    {
        dataSet = project->currentDataSet.get();
        data = dataSet->geometricAnnotations();
        for (GUI::View* view : display.views())
            view->setVisibleData(DataList({dataSet->image.get()}));
        // The views need a size before window positions can be converted to world points and back.
        display.layout(QSize(800, 600));

        // The order matters: the project, shared state and display are set before ui() builds the
        // page, the dataset is set before dataSetChanged() announces it, and active is true before
        // activate() runs. Tests that leave and re-enter the tool keep the same order of flag
        // first, call second.
        tool.project = project.get();
        tool.sharedState = &shared;
        tool.display = DisplayWidgetMultiAdapter(display);
        page.reset(tool.ui(nullptr));
        // Centring the views on every new annotation would move the world under the pointer between events.
        tool.page().AutoFocusAnnotation->setChecked(false);
        tool.dataSet = dataSet;
        tool.dataSetChanged();
        tool.active = true;
        tool.activate();
    }

    // Deactivates the tool while the display, the shared state and the page still exist, since
    // members are destroyed only after this body. The check is needed because some tests have
    // already deactivated the tool themselves.
    ~GeometricFixture()
    {
        if (tool.active)
        {
            tool.active = false;
            tool.deactivate();
        }
    }

    /// The 2D image view for single-slice images, else the axial view.
    ImageView2D& view() { return dataSet->image->get(0)->descriptor().dimensions().z() > 1 ? display.sliceView(0) : display.imageView2D(); }
    // The point lies in the slice that the view shows at the moment, so the same window position
    // gives another world point after the views have been recentred.
    Eigen::Vector3d world(Eigen::Vector2d const& window) { return view().sliceView().worldAt(window); }
    /// The window position of a world point in the view.
    Eigen::Vector2d window(Eigen::Vector3d const& world) { return view().glView().viewState().project(world).head<2>(); }
    // Fills the event as a window system would: button is the one that changed, and so none for a
    // motion, while buttons holds what is down after the event. Without a view given, the event
    // goes to view().
    void mouse(MouseEvent::Type type, Eigen::Vector2d const& at, bool held, ImageView2D* in = nullptr)
    {
        MouseEvent event;
        event.type = type;
        event.button = type == MouseEvent::Move ? MouseEvent::NoButton : MouseEvent::LeftButton;
        event.buttons = held ? MouseEvent::LeftButton : MouseEvent::NoButton;
        event.position = at;
        (in ? *in : view()).dispatchMouseEvent(event);
    }
    void click(Eigen::Vector2d const& at, ImageView2D* in = nullptr)
    {
        mouse(MouseEvent::Press, at, true, in);
        mouse(MouseEvent::Release, at, false, in);
    }
    /// Press, a first small motion (still over what was pressed), then on to the target.
    void drag(Eigen::Vector2d const& from, Eigen::Vector2d const& to)
    {
        mouse(MouseEvent::Press, from, true);
        // The short first step gives the tool a motion that is still within reach of what was
        // pressed. A single jump to the target would test something else.
        mouse(MouseEvent::Move, from + Eigen::Vector2d(1, 1), true);
        mouse(MouseEvent::Move, to, true);
        mouse(MouseEvent::Release, to, false);
    }
    // Returns whether the tool consumed the event. The scan code is separate from the key code
    // because the tool reads digit keys by scan code: 10 stands for the first type row, 13 for the
    // fourth.
    bool key(QEvent::Type type, int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier, quint32 scanCode = 0, bool repeat = false)
    {
        QKeyEvent event(type, code, modifiers, scanCode, 0, 0, QString(), repeat);
        return tool.inputEvent(&event);
    }
    void press(int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { key(QEvent::KeyPress, code, modifiers); }

    // The default is frame 0, not the frame being shown, so tests that change the frame have to
    // pass the index.
    std::vector<GeometricAnnotation> const& frame(int index = 0) const { return data->data()[std::size_t(index)]; }
    /// The table's rows: each type row's text followed by its annotation rows, indented.
    std::vector<std::string> rows() const
    {
        std::vector<std::string> result;
        QStandardItemModel const& model = tool.model();
        for (int t = 0; t < model.rowCount(); ++t)
        {
            result.push_back(model.item(t)->text().toStdString());
            for (int r = 0; r < model.item(t)->rowCount(); ++r)
                result.push_back("  " + model.item(t)->child(r)->text().toStdString());
        }
        return result;
    }
    /// Selects these annotation rows (type row, row under it) at once, as one change of the selection.
    void select(std::vector<std::pair<int, int>> const& annotationRows)
    {
        QItemSelection rows;
        for (auto [type, row] : annotationRows)
        {
            QModelIndex const index = tool.model().item(type)->child(row)->index();
            // Collected into one QItemSelection first: selecting index by index would send a
            // change for each row, and the tool would react to the steps in between.
            rows.select(index, index);
        }
        tool.page().AnnotationsView->selectionModel()->select(rows, QItemSelectionModel::ClearAndSelect);
    }
    void selectType(unsigned type)
    {
        tool.page().AnnotationsView->selectionModel()->setCurrentIndex(tool.model().item(int(type))->index(),
                                                                         QItemSelectionModel::ClearAndSelect);
    }
    std::optional<DataSet::FramePosition> focus() const { return data->focus(); }

    // Members are destroyed in reverse order: the page goes first, then the tool, then the shared
    // state and display it points to, and the project with the dataset last. Moving a declaration
    // can leave the tool with a dangling pointer during destruction.
    std::unique_ptr<Project> project;
    DataSet* dataSet = nullptr;
    DataSet::GeometricAnnotationData* data = nullptr;
    GUI::RadiologyDisplay display;
    AnnotationActionSharedState shared;
    GeometricAnnotationsAction tool;
    std::unique_ptr<QWidget> page;
};

GeometricAnnotation landmark(unsigned long type, Eigen::Vector3d const& point)
{
    return {type, point};
}

// The type is fixed at 2, Ruler, the only line type of the layer.
GeometricAnnotation line(Eigen::Vector3d const& start, Eigen::Vector3d const& end)
{
    return {2, Geometry::LineSegment(start, end)};
}

// The type is fixed at 1, Lesion, the only box type of the layer.
GeometricAnnotation box(Eigen::Vector3d const& a, Eigen::Vector3d const& b)
{
    return {1, Geometry::AlignedBox(a, b)};
}

std::vector<unsigned long> typesOf(std::vector<GeometricAnnotation> const& frame)
{
    std::vector<unsigned long> types;
    for (GeometricAnnotation const& annotation : frame)
        types.push_back(annotation.type);
    return types;
}

}    // namespace

TEST(GeometricAnnotationsTool, TableListsTypesAndNumbersTheFramesAnnotationsPerType)
{
    GeometricFixture fixture;
    QStandardItemModel const& model = fixture.tool.model();
    EXPECT_EQ(model.item(0)->toolTip(), "Press 1");
    EXPECT_EQ(model.item(1)->toolTip(), "Press 2");
    // isVisibleTo asks whether the group would show if the page did; the page itself is never
    // shown, so isVisible would be false for both groups. Type 0 is a landmark type, hence the
    // landmark group.
    EXPECT_TRUE(fixture.tool.page().GroupBoxLandmarks->isVisibleTo(fixture.page.get()));
    EXPECT_FALSE(fixture.tool.page().GroupBoxBoundingBoxes->isVisibleTo(fixture.page.get()));

    // The types are interleaved on purpose. Rows are grouped and numbered per type, so Tip #2 is
    // annotation 2 of the frame and Apex #1 is annotation 1: a row's number is not the index in
    // the frame.
    fixture.data->setFrameData(0, {landmark(0, {1, 1, 0}), landmark(3, {2, 2, 0}), landmark(0, {3, 3, 0})});
    fixture.data->setFrameData(1, {landmark(0, {5, 5, 0})});
    std::vector<std::string> const listed = {"Tip (Landmark)", "  Tip #1", "  Tip #2", "Lesion (Bounding Box)", "Ruler (Line Measurement)",
                                             "Apex (Landmark)", "  Apex #1"};
    EXPECT_EQ(fixture.rows(), listed);

    // Removing the first Tip renumbers the other; an annotation added in another frame adds no row.
    fixture.data->remove(0, 0);
    EXPECT_EQ(fixture.rows()[1], "  Tip #1");
    fixture.data->add(1, landmark(0, {6, 6, 0}));
    EXPECT_EQ(fixture.tool.model().item(0)->rowCount(), 1);
    // Another frame shows its own annotations.
    fixture.dataSet->image->setFocus(1);
    EXPECT_EQ(fixture.rows(), (std::vector<std::string>{"Tip (Landmark)", "  Tip #1", "  Tip #2", "Lesion (Bounding Box)",
                                                         "Ruler (Line Measurement)", "Apex (Landmark)"}));
    // An annotation whose type the layer does not have gets no row.
    fixture.data->setFrameData(1, {landmark(9, {1, 1, 0}), landmark(3, {2, 2, 0})});
    // Had type 9 been given a row, or had it stopped the listing, the last row would not be the
    // Apex.
    EXPECT_EQ(fixture.rows().back(), "  Apex #1");
}

TEST(GeometricAnnotationsTool, SelectionAndFocusFollowEachOther)
{
    GeometricFixture fixture;
    // The fixture switches centring off; it is switched on here because this test checks it.
    fixture.tool.page().AutoFocusAnnotation->setChecked(true);
    fixture.data->setFrameData(0, {landmark(0, {10, 10, 4}), landmark(3, {20, 12, 4}), landmark(0, {30, 14, 4})});
    // The second row under Tip is annotation 2 of the frame, because annotation 1 is the Apex. The
    // focus uses the frame's index, not the row.
    fixture.select({{0, 1}});
    EXPECT_EQ(fixture.focus(), DataSet::FramePosition(0, 2));
    // Selecting the row centred the slice views on the landmark.
    EXPECT_TRUE(fixture.display.viewGroup().intersectionCenter()->isApprox(Eigen::Vector3d(30, 14, 4)));

    // The other direction: focusing annotation 1 makes its type, 3, active and selects its row in
    // the table.
    fixture.data->setFocus(0, 1);
    EXPECT_EQ(fixture.tool.activeType(), 3u);
    EXPECT_TRUE(fixture.tool.page().AnnotationsView->selectionModel()->isSelected(fixture.tool.model().item(3)->child(0)->index()));

    // Two rows at once leave type and focus alone; a type row makes its type active and clears the focus.
    fixture.select({{0, 0}, {3, 0}});
    EXPECT_EQ(fixture.focus(), DataSet::FramePosition(0, 1));
    fixture.selectType(1);
    EXPECT_EQ(fixture.tool.activeType(), 1u);
    EXPECT_EQ(fixture.tool.activeTypeKind(), Kind::BoundingBox);
    EXPECT_FALSE(fixture.focus());
    EXPECT_TRUE(fixture.tool.page().GroupBoxBoundingBoxes->isVisibleTo(fixture.page.get()));

    // The layer has types 0 to 3; a number outside it falls back to the first type.
    fixture.tool.setActiveType(17);
    EXPECT_EQ(fixture.tool.activeType(), 0u);
}

TEST(GeometricAnnotationsTool, DeleteAndRetypeReorderTheFrameAndLeaveAnUnchangedFrameAlone)
{
    GeometricFixture fixture;
    GeometricAnnotation const a = landmark(0, {1, 1, 0}), b = landmark(0, {2, 2, 0}), c = landmark(0, {3, 3, 0});
    auto points = [&] {
        std::vector<Eigen::Vector3d> result;
        for (GeometricAnnotation const& annotation : fixture.frame())
            result.push_back(std::get<Eigen::Vector3d>(annotation.geometry));
        return result;
    };
    struct Case
    {
        std::vector<std::pair<int, int>> rows;
        std::vector<double> order;
        std::vector<unsigned long> types;
    };
    // A retyped annotation leaves its place and is appended at the end, and the last annotation
    // fills the gap. From 1, 2, 3, retyping the first gives 3, 2, 1. Retyping the first two leaves
    // 3 in front, followed by 1 and 2 with the new type. Indices held across a retype are
    // therefore stale.
    for (Case const& retype : {Case{{{0, 0}}, {3, 2, 1}, {0, 0, 3}}, Case{{{0, 0}, {0, 1}}, {3, 1, 2}, {0, 3, 3}}})
    {
        // Each case starts from the same frame, since the case before has reordered it.
        fixture.data->setFrameData(0, {a, b, c});
        fixture.select(retype.rows);
        fixture.tool.changeTypeOfSelected(3);
        std::vector<double> order;
        for (Eigen::Vector3d const& point : points())
            order.push_back(point.x());
        EXPECT_EQ(order, retype.order);
        EXPECT_EQ(typesOf(fixture.frame()), retype.types);
    }

    // Retyping to the type all selected already have, retyping to a type the layer lacks, and deleting with nothing
    // selected change nothing and leave the layer unedited.
    fixture.data->setFrameData(0, {a, b, c});
    // The timestamp tells whether the layer counts as edited, which the annotations alone would
    // not show if they were rewritten with the same content.
    std::uint64_t const edited = fixture.data->dataTimestamp();
    fixture.select({{0, 0}});
    fixture.tool.changeTypeOfSelected(0);
    fixture.tool.changeTypeOfSelected(99);
    fixture.select({});
    fixture.tool.removeSelected();
    EXPECT_EQ(fixture.data->dataTimestamp(), edited);
    EXPECT_EQ(fixture.frame().size(), 3u);

    // Rows 0 and 2 go together and only b is left. Deleting one by one with indices taken
    // beforehand would go wrong here, because the first removal shifts the others.
    fixture.select({{0, 0}, {0, 2}});
    fixture.press(Qt::Key_Delete);
    ASSERT_EQ(fixture.frame().size(), 1u);
    EXPECT_EQ(std::get<Eigen::Vector3d>(fixture.frame()[0].geometry), Eigen::Vector3d(2, 2, 0));
    EXPECT_FALSE(fixture.focus());
    EXPECT_GT(fixture.data->dataTimestamp(), edited);
}

TEST(GeometricAnnotationsTool, ContextMenuOffersTheTypesOfTheSelectionsKind)
{
    GeometricFixture fixture;
    fixture.data->setFrameData(0, {landmark(0, {1, 1, 0}), box({1, 1, 0}, {5, 5, 2}), landmark(3, {2, 2, 0})});
    // Builds the menu anew on each call, because its entries depend on the selection at that
    // moment. Entries of a submenu are listed indented below it.
    auto entries = [&] {
        std::unique_ptr<QMenu> menu = fixture.tool.contextMenu();
        std::vector<std::string> result;
        for (QAction* action : menu->actions())
        {
            result.push_back(action->text().toStdString());
            if (action->menu())
                for (QAction* type : action->menu()->actions())
                    result.push_back("  " + type->text().toStdString());
        }
        return result;
    };
    fixture.select({});
    EXPECT_EQ(entries(), (std::vector<std::string>{"Delete"}));
    // A landmark and a box have no type in common, so no change of type is offered.
    fixture.select({{0, 0}, {1, 0}});
    EXPECT_EQ(entries(), (std::vector<std::string>{"Delete"}));
    // Tip and Apex are different types of one kind, which is enough. Lesion and Ruler are missing
    // from the submenu because a landmark cannot become a box or a line.
    fixture.select({{0, 0}, {3, 0}});
    EXPECT_EQ(entries(), (std::vector<std::string>{"Delete", "Change Type", "  Tip", "  Apex"}));
}

TEST(GeometricAnnotationsTool, KeysSelectTypesToggleModesAndSuspend)
{
    GeometricFixture fixture;
    Ui_GeometricAnnotationsAction const& ui = fixture.tool.page();
    // Digit keys by scan code select type rows, consumed on release and repeat as well.
    EXPECT_TRUE(fixture.key(QEvent::KeyPress, Qt::Key_4, Qt::NoModifier, 13));
    EXPECT_EQ(fixture.tool.activeType(), 3u);
    // Scan code 12 would select type 2 on a fresh press. Release and auto-repeat are consumed
    // without acting, so type 3 stays.
    EXPECT_TRUE(fixture.key(QEvent::KeyRelease, Qt::Key_3, Qt::NoModifier, 12));
    EXPECT_TRUE(fixture.key(QEvent::KeyPress, Qt::Key_3, Qt::NoModifier, 12, true));
    EXPECT_EQ(fixture.tool.activeType(), 3u);
    // Ctrl and Alt with a digit are the screen's (a view maximised, a window preset): they leave the type alone.
    for (Qt::KeyboardModifier const held : {Qt::ControlModifier, Qt::AltModifier})
    {
        // Scan code 11 without a modifier selects type 1, so an unchanged type 3 shows that the
        // modifier was respected. The false result lets the key travel on.
        EXPECT_FALSE(fixture.key(QEvent::KeyPress, Qt::Key_2, held, 11));
        EXPECT_FALSE(fixture.key(QEvent::KeyRelease, Qt::Key_2, held, 11));
        EXPECT_EQ(fixture.tool.activeType(), 3u);
    }

    struct Case
    {
        int scanCode;
        QPushButton* mode;
    };
    for (Case const& c : {Case{10, ui.AddLandmark}, Case{11, ui.AddBoundingBox}, Case{12, ui.AddLineMeasurement}})
    {
        // The key code is Key_1 in all three cases while the scan code changes, which shows that
        // the scan code alone picks the type.
        fixture.key(QEvent::KeyPress, Qt::Key_1, Qt::NoModifier, quint32(c.scanCode));
        // The A key switches on the adding mode that fits the kind of the active type, also with
        // Shift held. The release is consumed but leaves the mode on.
        EXPECT_TRUE(fixture.key(QEvent::KeyPress, Qt::Key_A, Qt::ShiftModifier));
        EXPECT_TRUE(c.mode->isChecked());
        EXPECT_TRUE(fixture.key(QEvent::KeyRelease, Qt::Key_A));
    }
    // Escape ends the adding mode and is still reported as not consumed, so others can react to it
    // too.
    EXPECT_FALSE(fixture.key(QEvent::KeyPress, Qt::Key_Escape));
    EXPECT_FALSE(ui.AddLandmark->isChecked() || ui.AddBoundingBox->isChecked() || ui.AddLineMeasurement->isChecked());
    EXPECT_FALSE(fixture.key(QEvent::KeyPress, Qt::Key_B));

    // Alt+A adds a landmark at the crossing of the slice views.
    fixture.key(QEvent::KeyPress, Qt::Key_1, Qt::NoModifier, 10);
    fixture.display.centerSliceViewsAt({12, 9, 3});
    // The landmark is placed at once, without a click, so the adding mode stays off, as the last
    // check of this block shows.
    EXPECT_TRUE(fixture.key(QEvent::KeyPress, Qt::Key_A, Qt::AltModifier));
    ASSERT_EQ(fixture.frame().size(), 1u);
    EXPECT_TRUE(std::get<Eigen::Vector3d>(fixture.frame()[0].geometry).isApprox(Eigen::Vector3d(12, 9, 3)));
    EXPECT_EQ(fixture.focus(), DataSet::FramePosition(0, 0));
    EXPECT_FALSE(ui.AddLandmark->isChecked());

    // Space puts the pointer aside and back; the page follows.
    std::size_t const objects = fixture.view().glView().objects().size();
    EXPECT_TRUE(fixture.key(QEvent::KeyPress, Qt::Key_Space));
    EXPECT_TRUE(fixture.tool.suspended());
    // Only the press of Space toggles. A tool that also reacted to the release would be active
    // again here.
    EXPECT_FALSE(fixture.key(QEvent::KeyRelease, Qt::Key_Space));
    EXPECT_EQ(fixture.view().glView().objects().size(), objects - 1);    // the pointer is out
    fixture.key(QEvent::KeyPress, Qt::Key_Space);
    EXPECT_FALSE(fixture.tool.suspended());
    EXPECT_EQ(fixture.view().glView().objects().size(), objects + 1);    // the pointer back, with the landmark cursor

    // Without a dataset nothing is consumed.
    fixture.tool.dataSet = nullptr;
    EXPECT_FALSE(fixture.key(QEvent::KeyPress, Qt::Key_Delete));
    // Put back so that the fixture's destructor deactivates the tool with its dataset in place.
    fixture.tool.dataSet = fixture.dataSet;
}

TEST(GeometricAnnotationsTool, LandmarksAreAddedFocusedAndDraggedWithThePointer)
{
    GeometricFixture fixture;
    Eigen::Vector2d const at(150, 120);
    fixture.press(Qt::Key_A);
    fixture.click(at);
    ASSERT_EQ(fixture.frame().size(), 1u);
    EXPECT_TRUE(std::get<Eigen::Vector3d>(fixture.frame()[0].geometry).isApprox(fixture.world(at)));
    EXPECT_EQ(fixture.focus(), DataSet::FramePosition(0, 0));
    // The mode ends after one landmark, which is why A is pressed again before the next one.
    EXPECT_FALSE(fixture.tool.page().AddLandmark->isChecked());
    EXPECT_TRUE(fixture.tool.landmarkCursor().position().isApprox(fixture.world(at)));

    // With the mode on, a press on a landmark adds another one there.
    fixture.press(Qt::Key_A);
    // Two pixels off lies within reach of the first landmark. The adding mode takes precedence
    // over grabbing it.
    fixture.click(at + Eigen::Vector2d(2, 0));
    ASSERT_EQ(fixture.frame().size(), 2u);
    EXPECT_EQ(fixture.focus(), DataSet::FramePosition(0, 1));

    // A press on an unfocused landmark focuses it without moving it; holding and moving then drags it.
    fixture.data->setFrameData(0, {landmark(0, fixture.world({100, 100})), landmark(0, fixture.world({200, 100}))});
    // Focuses the second landmark so that the first one, which the drag starts on, is unfocused.
    fixture.data->setFocus(0, 1);
    // The press is slightly beside the landmark, yet it ends exactly under the release point: the
    // offset at the press is not carried along.
    fixture.drag({102, 101}, {120, 150});
    EXPECT_EQ(fixture.focus(), DataSet::FramePosition(0, 0));
    EXPECT_TRUE(std::get<Eigen::Vector3d>(fixture.frame()[0].geometry).isApprox(fixture.world({120, 150})));
    // A press on the focused landmark drags it from the first motion; the other stays.
    fixture.drag({120, 150}, {60, 60});
    EXPECT_TRUE(std::get<Eigen::Vector3d>(fixture.frame()[0].geometry).isApprox(fixture.world({60, 60})));
    EXPECT_TRUE(std::get<Eigen::Vector3d>(fixture.frame()[1].geometry).isApprox(fixture.world({200, 100})));
}

TEST(GeometricAnnotationsTool, HoverTestsOnlyTheNearestLandmarkWithinASizeDependentReach)
{
    GeometricFixture fixture;
    // Reach is in window pixels: 10 for a point of size 6 and 20 for one of size 40. A large point
    // is reached up to its half size, while a small one keeps a reach greater than that, so that
    // it can still be hit.
    for (auto [size, reach] : {std::pair{6.0, 10.0}, std::pair{40.0, 20.0}})
    {
        fixture.shared.landmarkSettings.pointSize = size;
        fixture.data->setFrameData(0, {landmark(0, fixture.world({100, 100}))});
        // Cleared before each click, so that a focus found afterwards can only come from that
        // click.
        fixture.data->clearFocus();
        // The clicks straddle the limit by half a pixel: for size 6, 109.5 still hits a landmark
        // at 100 and 110.5 misses it.
        fixture.click({100 + reach - 0.5, 100});
        EXPECT_EQ(fixture.focus(), DataSet::FramePosition(0, 0)) << size;
        fixture.data->clearFocus();
        fixture.click({100 + reach + 0.5, 100});
        EXPECT_FALSE(fixture.focus()) << size;
    }

    // The landmark nearest in the world is the only one tested: 15 pixels off, it is not hovered, although another
    // one, farther in the world (in a slice below), lies under the pointer.
    fixture.shared.landmarkSettings.pointSize = 10.0;
    Eigen::Vector3d const pointer = fixture.world({100, 100});
    // Lies 10.5 pixels from the pointer, just too far to be hovered.
    Eigen::Vector3d const beside = fixture.world({110.5, 100});
    Eigen::Vector3d const below = pointer + Eigen::Vector3d(0, 0, 30);
    // Guards the setup: unless the landmark beside the pointer is the nearer one in the world, the
    // check at the end would say nothing about the choice of the nearest.
    ASSERT_LT((beside - pointer).norm(), (below - pointer).norm());
    fixture.data->setFrameData(0, {landmark(0, beside), landmark(0, below)});
    fixture.data->clearFocus();
    fixture.click({100, 100});
    EXPECT_FALSE(fixture.focus());
}

TEST(GeometricAnnotationsTool, LinesTakeTwoClicksAndAreDraggedByTheirEndsOrBody)
{
    GeometricFixture fixture;
    fixture.key(QEvent::KeyPress, Qt::Key_3, Qt::NoModifier, 12);
    fixture.press(Qt::Key_A);
    Eigen::Vector2d const a(100, 100), b(200, 140);
    // Moves without a button first, as a real pointer would, before the click that fixes the
    // start.
    fixture.mouse(MouseEvent::Move, a, false);
    fixture.click(a);
    fixture.mouse(MouseEvent::Move, b, false);
    // Start and end of the preview are optional: the start is fixed by the first click and the end
    // follows the pointer.
    EXPECT_TRUE(fixture.tool.linePreview().start->isApprox(fixture.world(a)));
    EXPECT_TRUE(fixture.tool.linePreview().end->isApprox(fixture.world(b)));
    // Switching the mode off and on keeps the started line.
    fixture.press(Qt::Key_A);
    fixture.press(Qt::Key_A);
    // Away from the tool the started line is not drawn (the dataset holds no line); back in the tool it goes on.
    auto const shown = [&] {
        // Looks for the preview by its address among the objects drawn in the view, so this tells
        // whether it is shown, not whether a line has been started.
        std::vector<GlObject*> const& objects = fixture.view().glView().objects();
        return std::find(objects.begin(), objects.end(), &fixture.tool.linePreview()) != objects.end();
    };
    ASSERT_TRUE(shown());
    // The flag is cleared before deactivate(), as in the fixture's destructor. The started line is
    // kept inside the tool and not written to the dataset.
    fixture.tool.active = false;
    fixture.tool.deactivate();
    EXPECT_FALSE(shown());
    EXPECT_TRUE(fixture.frame().empty());
    fixture.tool.active = true;
    fixture.tool.activate();
    EXPECT_TRUE(shown());
    fixture.mouse(MouseEvent::Move, b, false);
    fixture.click(b);
    ASSERT_EQ(fixture.frame().size(), 1u);
    // Reads the frame anew on each call; a copy taken once would not show the later drags.
    auto const segment = [&] { return std::get<Geometry::LineSegment>(fixture.frame()[0].geometry); };
    EXPECT_TRUE(segment().start().isApprox(fixture.world(a)));
    EXPECT_TRUE(segment().end().isApprox(fixture.world(b)));
    EXPECT_EQ(fixture.focus(), DataSet::FramePosition(0, 0));
    EXPECT_FALSE(fixture.tool.page().AddLineMeasurement->isChecked());
    EXPECT_FALSE(fixture.tool.linePreview().end) << "the next line starts anew";

    // An end point moves alone; the body keeps length and direction.
    fixture.drag(b + Eigen::Vector2d(3, 0), {220, 180});
    EXPECT_TRUE(segment().start().isApprox(fixture.world(a)));
    EXPECT_TRUE(segment().end().isApprox(fixture.world({220, 180})));
    Eigen::Vector3d const direction = segment().end() - segment().start();
    // The press is at the middle of the line from (100, 100) to (220, 180), far from both ends, so
    // it grabs the body. Both ends then shift by the world distance between the press and the
    // release.
    fixture.drag({160, 140}, {170, 100});
    EXPECT_TRUE((segment().end() - segment().start()).isApprox(direction));
    EXPECT_TRUE(segment().start().isApprox(fixture.world(a) + fixture.world({170, 100}) - fixture.world({160, 140})));

    // A press over nothing is left to the view.
    fixture.data->clearFocus();
    // With the adding mode off and nothing within reach, the click must neither add nor focus
    // anything.
    fixture.click({350, 40});
    EXPECT_FALSE(fixture.focus());
}

TEST(GeometricAnnotationsTool, EndPointsWinOverTheBodyOfALine)
{
    // A plain distance takes the place of the one measured on the screen, so that the hit test can
    // be checked with simple numbers and without a display.
    GeometricEditing::ScreenDistance const plain = [](Eigen::Vector3d const& a, Eigen::Vector3d const& b) { return (a - b).norm(); };
    // The second line's body runs under the pointer, the first line's end lies 5 away.
    GeometricEditing::Frame const frame = {line({0, 0, 0}, {95, 0, 0}), line({100, -20, 0}, {100, 20, 0})};
    // At (100, 0, 0) the second line's body is at distance 0 and its ends are 20 away, beyond the
    // reach of 10. The first line's end at (95, 0, 0) is at 5 and is grabbed although the body is
    // nearer, since otherwise an end close to another line could not be picked up.
    std::optional<GeometricEditing::LineGrab> grab = GeometricEditing::hoveredLine(frame, {100, 0, 0}, plain, 10);
    ASSERT_TRUE(grab);
    EXPECT_EQ(grab->index, 0u);
    EXPECT_EQ(grab->part, GeometricEditing::LineGrab::End);
    // A line of no length: its start wins the tie with its end.
    grab = GeometricEditing::hoveredLine({line({5, 5, 0}, {5, 5, 0})}, {5, 6, 0}, plain, 10);
    ASSERT_TRUE(grab);
    // Both ends are at distance 1 from the pointer, so the order in which they are tried decides.
    EXPECT_EQ(grab->part, GeometricEditing::LineGrab::Start);
}

TEST(GeometricAnnotationsTool, BoxesTakeTwoClicksIn2DAndSnapToThePixelGrid)
{
    // One slice makes the fixture's view() the 2D image view, where two clicks complete a box
    // because there is no depth to choose.
    GeometricFixture fixture({40, 30, 1});
    fixture.key(QEvent::KeyPress, Qt::Key_2, Qt::NoModifier, 11);
    // The same two corners in opposite order; the two boxes are compared below and must be equal.
    for (auto [first, second] : {std::pair{Eigen::Vector2d(300, 100), Eigen::Vector2d(200, 220)},
                                 std::pair{Eigen::Vector2d(200, 220), Eigen::Vector2d(300, 100)}})
    {
        // Without the focus the first box's handles do not take the clicks on its corners.
        fixture.data->clearFocus();
        fixture.press(Qt::Key_A);
        ASSERT_TRUE(fixture.tool.page().AddBoundingBox->isChecked());
        fixture.click(first);
        fixture.mouse(MouseEvent::Move, second, false);
        ASSERT_NE(fixture.tool.previewBox(), nullptr);
        // In a single slice the box is given a thickness of one voxel, here 1 mm, rather than
        // none.
        EXPECT_EQ(fixture.tool.previewBox()->size().z(), 1.0);
        fixture.click(second);
    }
    ASSERT_EQ(fixture.frame().size(), 2u);
    EXPECT_EQ(fixture.tool.previewBox(), nullptr);
    auto const& one = std::get<Geometry::AlignedBox>(fixture.frame()[0].geometry);
    EXPECT_EQ(one, std::get<Geometry::AlignedBox>(fixture.frame()[1].geometry));
    // The lower corner is the smaller of both clicks on each axis separately, so it need not be a
    // point that was clicked.
    EXPECT_TRUE(one.min().head<2>().isApprox(fixture.world({200, 220}).cwiseMin(fixture.world({300, 100})).head<2>()));
    EXPECT_FALSE(fixture.tool.page().AddBoundingBox->isChecked());
    EXPECT_EQ(fixture.focus(), DataSet::FramePosition(0, 1));
}

TEST(GeometricAnnotationsTool, BoxesIn3DTakeARectangleAndADepthOrTwoCornersInSpace)
{
    GeometricFixture fixture;
    fixture.key(QEvent::KeyPress, Qt::Key_2, Qt::NoModifier, 11);
    ImageView2D& axial = fixture.display.sliceView(0);
    ImageView2D& coronal = fixture.display.sliceView(1);
    // Puts the axial view on z = 2, the depth that the rectangle's corners will get.
    fixture.display.centerSliceViewsAt({20, 15, 2});
    fixture.press(Qt::Key_A);
    Eigen::Vector3d const a = fixture.world({150, 100}), b = fixture.world({250, 200});
    fixture.click({150, 100});
    fixture.click({250, 200});
    // Two clicks in one slice: no box yet, the views centred on the rectangle; a third click there does nothing.
    EXPECT_TRUE(fixture.frame().empty());
    // Only x and y are compared, as the rectangle has no extent in z yet. Recentring makes the
    // coronal view cut through the rectangle, ready for the click that gives the depth.
    EXPECT_TRUE(fixture.display.viewGroup().intersectionCenter()->head<2>().isApprox(((a + b) / 2).head<2>()));
    // This click lies at z = 2 like the other two and so gives no depth; the rectangle goes on
    // waiting.
    fixture.click({200, 150});
    EXPECT_TRUE(fixture.frame().empty());
    // A click in the coronal view at another depth closes the box.
    Eigen::Vector2d const below = coronal.glView().viewState().project(Eigen::Vector3d(20, 15, 6)).head<2>();
    // The position was projected after the views had been recentred; one computed earlier could
    // have been off.
    fixture.click(below, &coronal);
    ASSERT_EQ(fixture.frame().size(), 1u);
    auto const& made = std::get<Geometry::AlignedBox>(fixture.frame()[0].geometry);
    // The box runs from the slice of the rectangle to the depth of the click. The upper end is
    // compared with the world point under the click rather than with 6, as the projected position
    // depends on the view.
    EXPECT_NEAR(made.min().z(), 2.0, 1e-9);
    EXPECT_NEAR(made.max().z(), coronal.sliceView().worldAt(below).z(), 1e-9);
    EXPECT_NEAR(made.min().x(), a.x(), 1e-9);
    (void)axial;
}

TEST(GeometricAnnotationsTool, ARectangleInOneSliceSaysThatItWaitsForItsDepth)
{
    GeometricFixture fixture;
    fixture.key(QEvent::KeyPress, Qt::Key_2, Qt::NoModifier, 11);
    fixture.display.centerSliceViewsAt({20, 15, 2});
    // This test uses a real widget and system input, so the clicks take the whole way through Qt
    // instead of being handed to a view.
    GUI::QtDisplayWidget widget(fixture.display);
    widget.resize(800, 600);
    widget.show();
    // Lets the window be shown and laid out before the first click is aimed at it.
    QCoreApplication::processEvents();
    auto click = [&](Eigen::Vector2d const& at) {
        // Positions in the display are in device pixels and Qt's are in logical ones. At a ratio
        // of 2, (150, 100) becomes (75, 50).
        QPoint const point(int(at.x() / widget.devicePixelRatioF()), int(at.y() / widget.devicePixelRatioF()));
        TestSupport::systemMouse(widget.windowHandle(), QEvent::MouseMove, point, Qt::NoButton, Qt::NoButton);
        TestSupport::systemMouse(widget.windowHandle(), QEvent::MouseButtonPress, point, Qt::LeftButton, Qt::LeftButton);
        TestSupport::systemMouse(widget.windowHandle(), QEvent::MouseButtonRelease, point, Qt::LeftButton, Qt::NoButton);
    };
    // The slice views that show the hint.
    auto hinted = [&] {
        // Each matching overlay adds one, so a count of 3 means one hint in each of the three
        // slice views, and a hint shown twice would be noticed as well.
        std::size_t views = 0;
        for (int i = 0; i < 3; ++i)
            for (GUI::ViewOverlay const* overlay : fixture.display.sliceView(i).addedOverlays())
                views += overlay->text() == GeometricAnnotationsAction::depthHintText;
        return views;
    };

    // Escape comes first because it leaves no box behind. The second pass can then still expect an
    // empty frame before the depth click and exactly one box after it.
    for (bool escape : {true, false})
    {
        fixture.press(Qt::Key_A);
        ASSERT_TRUE(fixture.tool.page().AddBoundingBox->isChecked());
        click({150, 100});
        EXPECT_EQ(hinted(), 0u) << "one corner is no rectangle yet";
        click({250, 200});
        EXPECT_TRUE(fixture.frame().empty());
        EXPECT_EQ(hinted(), 3u) << "the rectangle waits for its depth and says so";
        if (escape)
            fixture.press(Qt::Key_Escape);
        else
        {
            ImageView2D& coronal = fixture.display.sliceView(1);
            // Projected at the moment of the click, since the rectangle has recentred the views by
            // then.
            click(coronal.glView().viewState().project(Eigen::Vector3d(20, 15, 6)).head<2>());
            EXPECT_EQ(fixture.frame().size(), 1u);
        }
        EXPECT_EQ(hinted(), 0u) << (escape ? "after ESC" : "after the box");
    }
}

// What is being drawn belongs to its frame: another frame ends a rectangle waiting for its depth and a line whose
// start is fixed, and takes the handles of the other frame's box away; its first click adds nothing.
TEST(GeometricAnnotationsTool, AFrameChangeEndsWhatIsBeingDrawn)
{
    GeometricFixture fixture;
    ImageView2D* const coronal = &fixture.display.sliceView(1);
    Eigen::Vector2d const inCoronal = coronal->glView().viewState().project(Eigen::Vector3d(20, 15, 6)).head<2>();

    fixture.key(QEvent::KeyPress, Qt::Key_2, Qt::NoModifier, 11);
    fixture.press(Qt::Key_A);
    fixture.click({150, 100});
    fixture.click({250, 200});
    // Makes sure that a rectangle really is waiting; without it the checks after the frame change
    // would pass for nothing.
    ASSERT_NE(fixture.tool.previewBox(), nullptr);
    fixture.dataSet->image->setFocus(1);
    EXPECT_EQ(fixture.tool.previewBox(), nullptr);
    // In frame 0 this click would have given the depth and closed the box, so an empty frame 1
    // shows that the rectangle was dropped rather than hidden.
    fixture.click(inCoronal, coronal);
    EXPECT_TRUE(fixture.frame(1).empty()) << "the rectangle of frame 0 was finished on frame 1";
    // Leaves the adding mode before the line is begun, so that nothing of the box is carried over.
    fixture.press(Qt::Key_Escape);

    fixture.key(QEvent::KeyPress, Qt::Key_3, Qt::NoModifier, 12);
    fixture.press(Qt::Key_A);
    fixture.mouse(MouseEvent::Move, {100, 100}, false);
    fixture.click({100, 100});
    ASSERT_TRUE(fixture.tool.linePreview().end);
    // Goes from frame 1 back to frame 0. Both ends of the preview have to be cleared: a start left
    // behind would be joined to the next click.
    fixture.dataSet->image->setFocus(0);
    EXPECT_FALSE(fixture.tool.linePreview().start || fixture.tool.linePreview().end);
    fixture.mouse(MouseEvent::Move, {200, 140}, false);
    // As the start is gone, this click can only begin a new line, which adds nothing to the frame
    // yet.
    fixture.click({200, 140});
    EXPECT_TRUE(fixture.frame(0).empty()) << "the line begun on frame 1 was finished on frame 0";
    fixture.press(Qt::Key_Escape);

    fixture.data->setFrameData(0, {box({10, 10, 2}, {20, 20, 5})});
    fixture.data->setFocus(0, 0);
    // Checked before the frame changes, so that the later check shows the handles disappearing and
    // not merely missing.
    ASSERT_TRUE(fixture.tool.handleBox().visible());
    fixture.dataSet->image->setFocus(1);
    EXPECT_FALSE(fixture.tool.handleBox().visible()) << "the handles of frame 0's box stay on frame 1";
}

TEST(GeometricAnnotationsTool, AClickInsideNestedBoxesFocusesTheInnerOneAndHandlesReshapeIt)
{
    GeometricFixture fixture({40, 30, 1});
    fixture.key(QEvent::KeyPress, Qt::Key_2, Qt::NoModifier, 11);
    // Annotation 1 is the outer box, 0 lies inside it and 2 inside both. The innermost is last and
    // the outermost in the middle, so neither the first nor the last hit gives both expected
    // answers.
    fixture.data->setFrameData(0, {box({12, 8, 0}, {18, 14, 0}), box({2, 2, 0}, {30, 25, 0}), box({13, 9, 0}, {17, 13, 0})});
    fixture.click(fixture.window({15, 11, 0}));
    EXPECT_EQ(fixture.focus(), DataSet::FramePosition(0, 2));
    // The point (5, 20) lies in the outer box alone.
    fixture.click(fixture.window({5, 20, 0}));
    EXPECT_EQ(fixture.focus(), DataSet::FramePosition(0, 1));

    // The handle box took the focused box over; dragging its right face writes the box back.
    GlBox const& handles = fixture.tool.handleBox();
    EXPECT_TRUE(handles.visible());
    // The middle of (2, 2) and (30, 25) is (16, 13.5), so the handles are those of annotation 1.
    EXPECT_TRUE(handles.center().isApprox(Eigen::Vector3d(16, 13.5, 0)));
    fixture.drag(fixture.window({30, 14, 0}), fixture.window({35, 14, 0}));
    auto const& edited = std::get<Geometry::AlignedBox>(fixture.frame()[1].geometry);
    // Window positions are only accurate to a fraction of a voxel, hence the tolerance. The lower
    // corner was not dragged and must be exactly what it was.
    EXPECT_NEAR(edited.max().x(), 35.0, 0.2);
    EXPECT_EQ(edited.min(), Eigen::Vector3d(2, 2, 0));
    // Still selected by a click inside it; a landmark focus hides the handles.
    fixture.data->clearFocus();
    // x = 33 is inside only since the right face moved from 30 to about 35, so this also shows
    // that the hit test uses the edited box.
    fixture.click(fixture.window({33, 20, 0}));
    EXPECT_EQ(fixture.focus(), DataSet::FramePosition(0, 1));
    fixture.data->setFrameData(0, {landmark(0, {3, 3, 0})});
    fixture.data->setFocus(0, 0);
    EXPECT_FALSE(handles.visible());
}

TEST(GeometricAnnotationsTool, AddingABoxWithAnotherTypeIsRefusedAndLogged)
{
    GeometricFixture fixture;
    TestSupport::CapturedLog log;
    // The active type is still the first one, a landmark type, so adding a box is refused: the
    // frame stays empty and an error is logged.
    fixture.tool.addBB({1, 1, 1}, {5, 5, 5});
    EXPECT_TRUE(fixture.frame().empty());
    EXPECT_TRUE(log.contains(Log::Error, "", "Could not add bounding box because the wrong type is selected. This should not be possible."));
}

TEST(GeometricAnnotationsTool, TheOverrideCursorIsChangedNotStackedAndRestoredOnDeactivation)
{
    GeometricFixture fixture;
    fixture.data->setFrameData(0, {landmark(0, fixture.world({100, 100}))});
    fixture.mouse(MouseEvent::Move, {100, 100}, false);
    // Qt keeps override cursors on a stack for the whole application, so an entry left behind
    // would affect every window.
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::PointingHandCursor);
    // With the landmark focused beforehand, the drag starts with the first motion and the cursor
    // passes through its dragging state too.
    fixture.data->setFocus(0, 0);
    fixture.drag({100, 100}, {150, 150});
    // Over empty space the entry is changed to an arrow and not removed; the tool keeps its one
    // entry while it is active.
    fixture.mouse(MouseEvent::Move, {300, 250}, false);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::ArrowCursor);
    fixture.tool.active = false;
    // Had hovering and dragging pushed entries of their own, a single restore here would leave
    // some of them on the stack.
    fixture.tool.deactivate();
    // One entry was pushed, and it is gone.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(GeometricAnnotationsTool, ClearAsksAndEmptiesOnlyTheCurrentFrame)
{
    GeometricFixture fixture;
    fixture.data->setFrameData(0, {landmark(0, {1, 1, 0})});
    fixture.data->setFrameData(1, {landmark(0, {2, 2, 0})});
    // No comes first: after Yes there would be nothing left to show that No keeps the annotation.
    for (auto [answer, left] : {std::pair{QMessageBox::No, 1u}, std::pair{QMessageBox::Yes, 0u}})
    {
        QString asked;
        // Answers the question without showing it and keeps its text for the check below. answer
        // gets a capture of its own because a C++17 lambda cannot capture a structured binding.
        UI::MessageBoxAnswer const previous = UI::setMessageBoxAnswer([&, answer = answer](QMessageBox& box) {
            asked = box.windowTitle() + ": " + box.text();
            return int(answer);
        });
        fixture.tool.page().Clear->click();
        // The handler refers to local variables of this pass, so it must not stay installed after
        // the click.
        UI::setMessageBoxAnswer(previous);
        EXPECT_EQ(asked, "Clear: Clear all annotations from this frame?");
        EXPECT_EQ(fixture.frame().size(), left);
    }
    EXPECT_EQ(fixture.frame(1).size(), 1u);
}

// Nothing brings cleared annotations back: the question has no default button and none of its buttons holds the
// keyboard, so that Return or Enter pressed on it clears nothing. The letter of No answers it.
TEST(GeometricAnnotationsTool, ReturnDoesNotAnswerTheClearQuestion)
{
    GeometricFixture fixture;
    fixture.data->setFrameData(0, {landmark(0, {1, 1, 0}), landmark(0, {2, 2, 0})});
    // Starts as false, so the test fails too if the timer's function never runs.
    bool stillAsking = false;
    UI::MessageBoxAnswer const previous = UI::setMessageBoxAnswer([&](QMessageBox& box) {
        // exec() below blocks, so the keys are queued beforehand and sent from the box's own event
        // loop. Using the box as context drops the call if the box is gone by then.
        QTimer::singleShot(0, &box, [&box, &stillAsking] {
            box.activateWindow();
            // System keys go to the window that has the focus, so they may only be sent once the
            // box has it.
            EXPECT_TRUE(TestSupport::waitUntil([&box] { return QGuiApplication::focusWindow() == box.windowHandle(); }));
            TestSupport::systemKey(Qt::Key_Return);
            TestSupport::systemKey(Qt::Key_Enter);
            // The condition never becomes true, so this is a pause of 300 ms that gives the two
            // keys time to take effect before the box is examined.
            TestSupport::waitUntil([] { return false; }, 300);
            // Read before the N key is sent, because that key closes the box.
            stillAsking = box.isVisible();
            TestSupport::systemKey(Qt::Key_N);
            // A box that took no key would wait for ever.
            QTimer::singleShot(3000, &box, [&box] { box.done(QMessageBox::Cancel); });
        });
        // The box really runs here, and its own result is passed on as the answer.
        return box.exec();
    });
    fixture.tool.page().Clear->click();
    UI::setMessageBoxAnswer(previous);
    EXPECT_TRUE(stillAsking) << "Return or Enter answered the question";
    EXPECT_EQ(fixture.frame().size(), 2u);
}

TEST(GeometricAnnotationsTool, SettingsWidgetsWriteTheSharedSettingsAndTheConfiguration)
{
    GeometricFixture fixture;
    Ui_GeometricAnnotationsAction const& ui = fixture.tool.page();
    ui.PointSizeSlider->setValue(23);
    ui.ShowLineLengthCeckBox->setChecked(false);
    ui.LinePointSizeSlider->setValue(14);
    EXPECT_EQ(fixture.shared.landmarkSettings.pointSize, 23.0);
    EXPECT_FALSE(fixture.shared.lineSettings.showLength);
    // The preview keeps settings of its own, so a change of a control has to reach both these and
    // the shared ones.
    EXPECT_FALSE(fixture.tool.linePreview().settings.showLength);
    EXPECT_EQ(fixture.tool.linePreview().settings.size, 14.0);

    Properties stored;
    fixture.tool.configuration(&stored);
    int size = 0;
    EXPECT_TRUE(stored.param("pointSize", size));
    EXPECT_EQ(size, 23);
    Properties incoming;
    // Only this key is in the block. The point size is missing, and the slider keeps its 23
    // instead of going back to a default.
    incoming.setParam("focusOnSelection", false);
    fixture.tool.configure(&incoming);
    EXPECT_FALSE(ui.AutoFocusAnnotation->isChecked());
    EXPECT_EQ(ui.PointSizeSlider->value(), 23);
}

TEST(GeometricAnnotationsTool, ALandmarkClickedOnTheBallOfATiltedSeriesLiesOnItsCentre)
{
    // The folder is deleted with this object; being declared first, it outlives the image and the
    // fixture.
    QTemporaryDir folder;
    // The small program drops its own first argument, so that the script sees its path, the word
    // write and the folder as if it had been started directly.
    auto const made = TestSupport::runPython("import runpy, sys; sys.argv = sys.argv[1:]; runpy.run_path(sys.argv[0], run_name='__main__')",
                                             {TestSupport::sourceDir() + "/tests/support/tilted_ct.py", "write", folder.path()});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    // The script prints a JSON object whose ball entry holds the three world coordinates of the
    // centre, so the expected point comes from the generator and not from this test.
    QJsonArray const truth = QJsonDocument::fromJson(QByteArray::fromStdString(made.output)).object().value("ball").toArray();
    Eigen::Vector3d const ball(truth[0].toDouble(), truth[1].toDouble(), truth[2].toDouble());
    // Done before loading, so that the DICOM reader is available when the folder is opened.
    Dicom::registerDicomIoAlgorithms();
    std::unique_ptr<SharedImageSet> image = IO::loadSharedImageSetFromPath(folder.path(), {}, nullptr, nullptr);
    ASSERT_NE(image, nullptr);

    // In each slice view through the ball's centre, a click on the centre puts the landmark there.
    GeometricFixture fixture(std::move(image));
    // A click can only reach points in the slice being shown, so all three views must first pass
    // through the centre.
    fixture.display.centerSliceViewsAt(ball);
    for (int index = 0; index < 3; ++index)
    {
        ImageView2D& view = fixture.display.sliceView(index);
        // The adding mode ends with each landmark and has to be switched on again for every view.
        fixture.press(Qt::Key_A);
        fixture.click(view.glView().viewState().project(ball).head<2>(), &view);
        ASSERT_EQ(fixture.frame().size(), std::size_t(index + 1));
        // The tolerance of 0.05 allows for rounding in the projection there and back. A tilt that
        // was ignored in one of the views would move the point, and the view's name is printed on
        // failure.
        EXPECT_LT((std::get<Eigen::Vector3d>(fixture.frame().back().geometry) - ball).norm(), 0.05) << view.name();
    }
}
