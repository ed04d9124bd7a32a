/*
 * Drives the contour drawing tool through a real 2D view and checks the points it stores, the
 * pixels it writes to the label map and what the view shows. World positions are projected to
 * window positions and sent as mouse events, either to the view directly or through a Qt widget,
 * and the tool turns them into contour points. A contour is a preview until it is accepted, so the
 * tests look at the labels or the screen on both sides of that moment. The tool has to be
 * activated on the display, and the image shown in the view, before positions are projected.
 * Images are 64 x 48 pixels of 0.5 mm, so a pixel index is twice the world coordinate.
 */
#include "model/DisplayComponents.h"
#include "sdk/seg/ContoursStorageComponent.h"
#include "sdk/view/QtDisplayWidget.h"
#include "sdk/view/RadiologyDisplay.h"
#include "segmentation/DrawContourAction.h"
#include "utils/DadoruSettings.h"
#include "tests/sdk/view/ViewTestSupport.h"
#include "tests/support/SystemInput.h"
#include "tests/tools/gui/SingleToolFixture.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>

#include <gtest/gtest.h>

using namespace Ombrelix;
using namespace Ombrelix::ViewTests;

namespace {

// Builds an event at a window position in the view's pixels. `held` is ignored for a press, which
// reports its own button as down; a release with the default reports no button down, and a drag
// has to pass the held button with its moves.
GUI::MouseEvent mouse(GUI::MouseEvent::Type type, GUI::MouseEvent::Button button, Eigen::Vector3d const& window,
                      int held = GUI::MouseEvent::NoButton)
{
    GUI::MouseEvent event;
    event.type = type;
    event.button = button;
    event.buttons = type == GUI::MouseEvent::Press ? button : held;
    // The projected point also has a depth, which a mouse position does not need.
    event.position = window.head<2>();
    return event;
}

// Projects with the view state of this moment, so the view must have its size and image before the
// first call.
void dispatchAt(ImageView2D& view, GUI::MouseEvent::Type type, GUI::MouseEvent::Button button, Eigen::Vector3d const& world,
                int held = GUI::MouseEvent::NoButton)
{
    view.dispatchMouseEvent(mouse(type, button, view.glView().viewState().project(world), held));
}

/// Dice of the label-map frame's `label` pixels against the pixels whose centres (world = pixel / 2) lie within
/// `radius` pixels of `centre`.
double diceToDisc(std::uint8_t const* labels, Eigen::Vector2i const& size, Eigen::Vector2d const& centre, double radius, int label)
{
    // With 100 pixels in the disc, 100 drawn and 90 in both, the result is 2 * 90 / 200 = 0.9.
    // Pixels drawn outside the disc lower it as much as pixels missed inside. If both sets are
    // empty the quotient is NaN, which fails a >= check.
    double both = 0, drawn = 0, disc = 0;
    for (int y = 0; y < size.y(); ++y)
        for (int x = 0; x < size.x(); ++x)
        {
            bool const inDisc = (Eigen::Vector2d(x, y) - centre).norm() <= radius;
            bool const inLabel = labels[y * size.x() + x] == label;
            both += inDisc && inLabel;
            drawn += inLabel;
            disc += inDisc;
        }
    return 2 * both / (drawn + disc);
}

/// The tool drawing in a 64 x 48 series of 0.5 mm pixels shown in a small 2D view; `paint` fills the image first.
struct FreeformDrawing
{
    explicit FreeformDrawing(std::function<void(SharedImageSet&)> const& paint = {})
        : f({64, 48, 1}, 3, nullptr, [&](TestSupport::ToolProject& tools, DrawContourAction&) {
              // An empty std::function throws when called, so without `paint` the image stays as
              // the fixture made it.
              if (paint)
                  paint(*tools.image);
          })
    {
        // Needs the loaded dataset, so it waits for the constructor body, when the fixture is
        // complete.
        labels = f.dataSet->pixelwise()->labelMap.get();
        Utils::setLabelDataComponent(*labels, f.tools.project->pixelwise()->types(), true, true, {});
        showInSmallView(view(), {f.dataSet->image.get(), labels});
        // The fixture was given no display. The tool is taken down, handed this display and
        // started again, so that activation happens on the view that already shows the image and
        // labels.
        f.tool.deactivate();
        f.tool.display = DisplayWidgetMultiAdapter(display);
        f.tool.activate();
    }
    ImageView2D& view() { return display.imageView2D(); }

    // Declared before the fixture and so destroyed after it: the tool's adapter refers to this
    // display until the fixture is gone.
    GUI::RadiologyDisplay display;
    TestSupport::SingleToolFixture<DrawContourAction> f;
    SharedImageSet* labels = nullptr;
};

}    // namespace

// A new user on a 2D series: Draw, points placed with clicks, a right click closes, Enter accepts.
TEST(DrawContourView, ClicksDrawAPreviewInTheLabelColourAndEnterFillsThePolygon)
{
    OMBRELIX_REQUIRE_OPENGL();
    GUI::RadiologyDisplay display;
    TestSupport::SingleToolFixture<DrawContourAction> f({64, 48, 1}, 3);
    ImageView2D& view = display.imageView2D();
    SharedImageSet* labels = f.dataSet->pixelwise()->labelMap.get();
    Utils::setLabelDataComponent(*labels, f.tools.project->pixelwise()->types(), true, true, {});
    showInSmallView(view, {f.dataSet->image.get(), labels});
    // Same order as in FreeformDrawing: the display may change only while the tool is inactive.
    f.tool.deactivate();
    f.tool.display = DisplayWidgetMultiAdapter(display);
    f.tool.activate();

    f.tool.form().ContourTypeComboBox->setCurrentText("Closed PolyLine");
    f.tool.draw();
    // World = pixel / 2 on the fixture's 0.5 mm grid.
    std::vector<Eigen::Vector3d> const corners{{5, 4, 0}, {25, 6, 0}, {22, 20, 0}, {7, 18, 0}};
    // The first three corners are left clicks; the last is a right click, which both adds its
    // point and closes the polygon, hence four points below.
    for (std::size_t i = 0; i < corners.size(); ++i)
    {
        Eigen::Vector3d const window = view.glView().viewState().project(corners[i]);
        auto const button = i + 1 == corners.size() ? GUI::MouseEvent::RightButton : GUI::MouseEvent::LeftButton;
        view.dispatchMouseEvent(mouse(GUI::MouseEvent::Press, button, window));
        view.dispatchMouseEvent(mouse(GUI::MouseEvent::Release, button, window));
    }
    ASSERT_EQ(f.tool.selectedContour()->points.size(), 4u);
    EXPECT_TRUE(f.tool.isPreviewReady());
    auto drawing = view.screenshot(QSize(256, 192));
    ASSERT_TRUE(drawing) << drawing.error();
    keep(*drawing, "draw-contour-drawing");

    // The key event is handed to the tool directly, so no focused widget is needed.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    EXPECT_TRUE(f.tool.inputEvent(&enter));
    EXPECT_FALSE(f.tool.isDrawing());
    // Row 24, column 30 is world (15, 12), well inside the polygon, whose corners in pixels are
    // (10, 8), (50, 12), (44, 40) and (14, 36).
    EXPECT_EQ(f.labels(0)[24 * 64 + 30], 1);
    auto accepted = view.screenshot(QSize(256, 192));
    ASSERT_TRUE(accepted) << accepted.error();
    keep(*accepted, "draw-contour-accepted");
    QColor const inside = colourAt(*accepted, view.glView(), {15, 12, 0});
    // World (30, 22) is pixel (60, 44), outside the polygon but still on the image.
    QColor const outside = colourAt(*accepted, view.glView(), {30, 22, 0});
    EXPECT_NE(inside, outside);

    // Hovering names the contour, a click on it picks it for editing, a click on the background lets it go.
    f.tool.waitForInstanceImage();
    // A hover returns false, so the view may go on handling the move, while the two clicks below
    // return true.
    EXPECT_FALSE(f.tool.onMouseMoved(false, false, {15, 12, 0}, view));
    ASSERT_NE(f.tool.hoverPopup(), nullptr);
    EXPECT_TRUE(f.tool.onMouseMoved(true, false, {15, 12, 0}, view));
    EXPECT_TRUE(f.tool.isDrawing());
    ASSERT_NE(f.tool.selectedContour(), nullptr);
    EXPECT_EQ(f.tool.selectedContour()->name, "Liver 1");
    EXPECT_TRUE(f.tool.onMouseMoved(true, false, {30, 22, 0}, view));
    EXPECT_FALSE(f.tool.isDrawing());
    EXPECT_EQ(f.tool.selectedContour(), nullptr);
    // Letting the contour go ends the editing only; the filled pixels stay.
    EXPECT_EQ(f.labels(0)[24 * 64 + 30], 1);

    // An open spline shows its band as a preview in the label's colour before anything is written.
    f.tool.form().ContourTypeComboBox->setCurrentText("Open Spline");
    f.tool.draw();
    std::vector<Eigen::Vector3d> const path{{4, 22.5, 0}, {16, 21.5, 0}, {28, 22.5, 0}};
    for (std::size_t i = 0; i < path.size(); ++i)
    {
        Eigen::Vector3d const window = view.glView().viewState().project(path[i]);
        auto const button = i + 1 == path.size() ? GUI::MouseEvent::RightButton : GUI::MouseEvent::LeftButton;
        view.dispatchMouseEvent(mouse(GUI::MouseEvent::Press, button, window));
        view.dispatchMouseEvent(mouse(GUI::MouseEvent::Release, button, window));
    }
    // A copy of the whole 64 x 48 frame, compared at the end to show that rendering the preview
    // writes no label.
    std::vector<std::uint8_t> const before(f.labels(0), f.labels(0) + 64 * 48);
    auto preview = view.screenshot(QSize(256, 192));
    ASSERT_TRUE(preview) << preview.error();
    keep(*preview, "draw-contour-open-spline-preview");
    // Two pixels beside the line: inside the band of the preview, background before.
    EXPECT_THAT(colourAt(*preview, view.glView(), {16, 22.5, 0}), IsColour(inside, 8));
    // The earlier screenshot proves that the sampled place was background, so the colour found in
    // the preview can only come from the band.
    EXPECT_THAT(colourAt(*accepted, view.glView(), {16, 22.5, 0}), IsColour(outside, 8));
    EXPECT_EQ(std::vector<std::uint8_t>(f.labels(0), f.labels(0) + 64 * 48), before);
}

// A user clicks the points of a polygon into the display widget: each point shows at once with the line on to the
// pointer, and the right click that closes the polygon opens no menu over it.
TEST(DrawContourView, PointsShowAsTheyArePlacedAndTheClosingClickOpensNoMenu)
{
    // Needs a real widget, because redraw requests and context menus come about in the widget's
    // handling, which dispatchMouseEvent on the view would bypass.
    OMBRELIX_REQUIRE_OPENGL_WIDGETS();
    FreeformDrawing drawing;
    GUI::QtDisplayWidget widget(drawing.display);
    widget.resize(256, 192);
    // The native window has to exist before windowHandle() can be used, and the 2D view has to be
    // laid out before positions are projected; showing the widget and processing events brings
    // both about.
    widget.show();
    QCoreApplication::processEvents();
    ASSERT_TRUE(drawing.view().glView().width() > 0) << "the widget lays out the 2D view";
    DrawContourAction& tool = drawing.f.tool;
    tool.form().ContourTypeComboBox->setCurrentText("Closed PolyLine");
    tool.draw();
    QColor const line = QColor::fromRgbF(tool.currentAnnotation()->colour().x(), tool.currentAnnotation()->colour().y(),
                                         tool.currentAnnotation()->colour().z());
    int redraws = 0;
    // The handler refers to the local counter, which is destroyed before the display in `drawing`;
    // that is why the connection is cut at the end.
    auto const counting = drawing.display.updateRequested.connect([&] { ++redraws; });
    TestSupport::MenuWatcher menus;
    // The view projects to device pixels while Qt mouse events use logical ones: at a ratio of 2,
    // device pixel 100 becomes 50.
    auto at = [&](Eigen::Vector3d const& world) {
        Eigen::Vector3d const window = drawing.view().glView().viewState().project(world) / widget.devicePixelRatioF();
        return QPoint(int(std::lround(window.x())), int(std::lround(window.y())));
    };
    // The grabbed image is in device pixels, so the logical position is scaled up again. Rounding
    // in at() can miss a thin line by a pixel, so the 3 x 3 block around it is searched, with a
    // wide colour tolerance for smoothed edges.
    auto lineShownAt = [&](Eigen::Vector3d const& world) {
        QImage const shot = widget.grabFramebuffer();
        QPoint const pixel = at(world) * widget.devicePixelRatioF();
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (::testing::Value(shot.pixelColor(pixel + QPoint(dx, dy)), IsColour(line, 40)))
                    return true;
        return false;
    };

    std::vector<Eigen::Vector3d> const corners{{5, 4, 0}, {25, 6, 0}, {22, 20, 0}};
    for (Eigen::Vector3d const& corner : corners)
    {
        // The count is taken anew for each corner, so a redraw for an earlier point cannot hide a
        // missing one.
        int const before = redraws;
        TestSupport::systemMouse(widget.windowHandle(), QEvent::MouseMove, at(corner), Qt::NoButton, Qt::NoButton);
        TestSupport::systemMouse(widget.windowHandle(), QEvent::MouseButtonPress, at(corner), Qt::LeftButton, Qt::LeftButton);
        TestSupport::systemMouse(widget.windowHandle(), QEvent::MouseButtonRelease, at(corner), Qt::LeftButton, Qt::NoButton);
        EXPECT_GT(redraws, before) << "no redraw asked for the point at " << corner.transpose();
    }
    // Halfway between the first two corners, at (15, 5), away from the points themselves, so that
    // a drawn point cannot pass for the line.
    EXPECT_TRUE(lineShownAt((corners[0] + corners[1]) / 2.0)) << "the first side";
    Eigen::Vector3d const pointer(8, 17, 0);
    // Moves with no button down: the line must follow the bare pointer.
    TestSupport::systemMouse(widget.windowHandle(), QEvent::MouseMove, at(pointer), Qt::NoButton, Qt::NoButton);
    EXPECT_TRUE(lineShownAt((corners[2] + pointer) / 2.0)) << "the line on to the pointer";
    keep(widget.grabFramebuffer(), "draw-contour-placing");

    // The closing click falls where the pointer already is and adds that position as the fourth
    // point after three left clicks.
    TestSupport::systemMouse(widget.windowHandle(), QEvent::MouseButtonPress, at(pointer), Qt::RightButton, Qt::RightButton);
    TestSupport::systemMouse(widget.windowHandle(), QEvent::MouseButtonRelease, at(pointer), Qt::RightButton, Qt::NoButton);
    ASSERT_NE(tool.selectedContour(), nullptr);
    EXPECT_EQ(tool.selectedContour()->points.size(), 4u);
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(menus.opened.empty()) << menus.opened.front().join(", ").toStdString();
    counting->disconnect();
}

// A closed loop dragged freehand is kept as a closed spline through its track and filled when the button is let go.
TEST(DrawContourView, ALoopDrawnByDragFillsTheRegionItEncloses)
{
    // Checks three stages of a drag: a click that must not count as a loop, the moves during which
    // the labels stay untouched, and the release that accepts the contour.
    OMBRELIX_REQUIRE_OPENGL();
    FreeformDrawing d;
    d.f.tool.form().ContourTypeComboBox->setCurrentText("Closed Loop");
    d.f.tool.draw();
    ASSERT_TRUE(d.f.tool.isDrawing());
    // A click without a drag is no loop: drawing goes on.
    dispatchAt(d.view(), GUI::MouseEvent::Press, GUI::MouseEvent::LeftButton, {3, 3, 0});
    dispatchAt(d.view(), GUI::MouseEvent::Release, GUI::MouseEvent::LeftButton, {3, 3, 0});
    QCoreApplication::processEvents();
    EXPECT_TRUE(d.f.tool.isDrawing());
    // The single click leaves no point behind, so the real drag starts from an empty contour.
    EXPECT_TRUE(d.f.tool.currentAnnotation()->points().empty());
    // A circle of 16 pixels around pixel (30, 22), dragged in 60 steps.
    Eigen::Vector3d const centre(15, 11, 0);
    // Step 0 is (23, 11) and step 15, a quarter turn, is (15, 19). The 8 mm radius is 16 pixels.
    auto along = [&](int step) {
        double const angle = 2 * M_PI * step / 60;
        return Eigen::Vector3d(centre + 8 * Eigen::Vector3d(std::cos(angle), std::sin(angle), 0));
    };
    dispatchAt(d.view(), GUI::MouseEvent::Press, GUI::MouseEvent::LeftButton, along(0));
    // Steps 1 to 59 are moves; the release below goes back to step 0 and so ends the circle where
    // it began.
    for (int step = 1; step < 60; ++step)
    {
        // A move has no button of its own, so the held left button is passed apart; that is what
        // makes it a drag.
        dispatchAt(d.view(), GUI::MouseEvent::Move, GUI::MouseEvent::NoButton, along(step), GUI::MouseEvent::LeftButton);
        if (step == 45)
            keptScreenshot(d.view(), "draw-contour-loop-drawing");
    }
    // Pixel (30, 22) is the centre of the loop, the place a fill would surely reach.
    EXPECT_EQ(d.f.labels(0)[22 * 64 + 30], 0) << "nothing is written while the loop is drawn";
    dispatchAt(d.view(), GUI::MouseEvent::Release, GUI::MouseEvent::LeftButton, along(0));
    QCoreApplication::processEvents();

    EXPECT_FALSE(d.f.tool.isDrawing());
    EXPECT_GE(diceToDisc(d.f.labels(0), {64, 48}, {30, 22}, 16, 1), 0.97);
    auto const contours = d.f.tool.contourStore()->contours(0);
    ASSERT_EQ(contours.size(), 1u);
    // The stored type is a spline although the user chose a loop; the combo box checked below must
    // still show the user's choice.
    EXPECT_EQ(contours.front()->type, Seg::Contour::Type::ClosedSpline);
    EXPECT_EQ(contours.front()->creationMode, Seg::Contour::Manual);
    EXPECT_EQ(d.f.tool.form().ContourTypeComboBox->currentText(), "Closed Loop");
    keptScreenshot(d.view(), "draw-contour-loop-accepted");
}

// A smart spline clicked a few pixels inside a bright disc follows the disc's edge, not the clicks.
TEST(DrawContourView, ASmartSplineSnapsToTheEdgeOfTheImage)
{
    // The image is a disc of 900 on a ground of 100, which gives the tool one sharp edge to find.
    // The clicks miss that edge on purpose, so points or pixels that reach it show that the tool
    // snapped.
    OMBRELIX_REQUIRE_OPENGL();
    Eigen::Vector2d const centre(32, 24);
    double const radius = 14;
    FreeformDrawing d([&](SharedImageSet& image) {
        // Paints the same disc on all frames, so it does not matter which one is shown.
        for (int f = 0; f < image.size(); ++f)
        {
            auto* voxels = static_cast<std::int16_t*>(image.mem(f)->data());
            for (int y = 0; y < 48; ++y)
                for (int x = 0; x < 64; ++x)
                    voxels[y * 64 + x] = (Eigen::Vector2d(x, y) - centre).norm() <= radius ? 900 : 100;
        }
    });
    d.f.tool.form().ContourTypeComboBox->setCurrentText("Smart Spline");
    d.f.tool.draw();
    // Clicks two pixels inside the edge, at four places around it (world = pixel / 2).
    std::vector<Eigen::Vector3d> clicks;
    for (int k = 0; k < 4; ++k)
    {
        // The 0.3 turns the clicks off the pixel axes. For k = 0 the click is at pixel (43.46,
        // 27.55), or world (21.73, 13.77), 12 pixels from the centre where the edge is at 14.
        double const angle = M_PI / 2 * k + 0.3;
        clicks.emplace_back((centre.x() + 12 * std::cos(angle)) / 2, (centre.y() + 12 * std::sin(angle)) / 2, 0);
    }
    // Stops before the last click, which is kept for the right button that closes the contour.
    for (std::size_t k = 0; k + 1 < clicks.size(); ++k)
    {
        dispatchAt(d.view(), GUI::MouseEvent::Press, GUI::MouseEvent::LeftButton, clicks[k]);
        dispatchAt(d.view(), GUI::MouseEvent::Release, GUI::MouseEvent::LeftButton, clicks[k]);
    }
    // Undo and redo of a point trace the path through the remaining points again.
    std::vector<Eigen::Vector3d> const pathOfThree = d.f.tool.currentAnnotation()->curve();
    QKeyEvent undo(QEvent::KeyPress, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(d.f.tool.inputEvent(&undo));
    EXPECT_EQ(d.f.tool.selectedContour()->points.size(), 2u);
    // Removing a point must also drop its stretch of the traced path, not just the point, so the
    // curve gets shorter and ends at the point that is now last.
    EXPECT_LT(d.f.tool.currentAnnotation()->curve().size(), pathOfThree.size());
    EXPECT_EQ(d.f.tool.currentAnnotation()->curve().back(), d.f.tool.selectedContour()->points.back());
    // The redo shortcut is a user setting, Ctrl+Y or Ctrl+Shift+Z, so the test sends the one in
    // force on this machine.
    bool const redoWithY = DadoruSettings().m_redoWithCtrlY.value();
    QKeyEvent redo(QEvent::KeyPress, redoWithY ? Qt::Key_Y : Qt::Key_Z, redoWithY ? Qt::ControlModifier : Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(d.f.tool.inputEvent(&redo));
    // Compared exactly: tracing again from the same points must give the same path.
    EXPECT_EQ(d.f.tool.currentAnnotation()->curve(), pathOfThree);

    // Moves the pointer to the fourth place without a click, so the screenshot has the path on to
    // the pointer as well.
    dispatchAt(d.view(), GUI::MouseEvent::Move, GUI::MouseEvent::NoButton, clicks.back());
    keptScreenshot(d.view(), "draw-contour-smart-spline-drawing");
    // The set points lie on the edge: within a pixel of the disc's outline.
    for (Eigen::Vector3d const& point : d.f.tool.selectedContour()->points)
        EXPECT_NEAR((2 * point.head<2>() - centre).norm(), radius, 1.0) << point.transpose();

    dispatchAt(d.view(), GUI::MouseEvent::Press, GUI::MouseEvent::RightButton, clicks.back());
    dispatchAt(d.view(), GUI::MouseEvent::Release, GUI::MouseEvent::RightButton, clicks.back());
    QCoreApplication::processEvents();

    // Joined by straight lines, the clicks would enclose 2 * 12 * 12 = 288 of the disc's roughly
    // 616 pixels, a Dice of about 0.64, so the limit of 0.95 cannot be met without snapping.
    EXPECT_FALSE(d.f.tool.isDrawing());
    // The clicks alone would enclose a square of about half the disc.
    EXPECT_GE(diceToDisc(d.f.labels(0), {64, 48}, centre, radius, 1), 0.95);
    auto const contours = d.f.tool.contourStore()->contours(0);
    ASSERT_EQ(contours.size(), 1u);
    EXPECT_EQ(contours.front()->type, Seg::Contour::Type::ClosedSpline);
    // More points than the four clicks: the accepted spline keeps points of the traced path
    // between them.
    EXPECT_GT(contours.front()->points.size(), 4u);
    EXPECT_EQ(d.f.tool.form().ContourTypeComboBox->currentText(), "Smart Spline");
    keptScreenshot(d.view(), "draw-contour-smart-spline-accepted");
}
