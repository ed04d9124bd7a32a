#include "model/DisplayComponents.h"
#include "sdk/seg/ContoursStorageComponent.h"
#include "sdk/view/RadiologyDisplay.h"
#include "segmentation/DrawContourAction.h"
#include "tests/sdk/view/ViewTestSupport.h"
#include "tests/tools/gui/SingleToolFixture.h"

#include <QComboBox>
#include <QKeyEvent>

#include <gtest/gtest.h>

using namespace Ombrelix;
using namespace Ombrelix::ViewTests;

namespace {

GUI::MouseEvent mouse(GUI::MouseEvent::Type type, GUI::MouseEvent::Button button, Eigen::Vector3d const& window)
{
    GUI::MouseEvent event;
    event.type = type;
    event.button = button;
    event.buttons = type == GUI::MouseEvent::Press ? button : GUI::MouseEvent::NoButton;
    event.position = window.head<2>();
    return event;
}

}    // namespace

// A new user on a 2D series: Draw, points placed with clicks, a right click closes, Enter accepts.
TEST(DrawContourView, ClicksDrawAPreviewInTheLabelColourAndEnterFillsThePolygon)
{
    OMBRELIX_REQUIRE_OPENGL();
    GUI::RadiologyDisplay display;
    TestSupport::SingleToolFixture<DrawContourAction> f({64, 48, 1}, 3);
    ImageView2D& view = display.imageView2D();
    SharedImageSet* labels = f.dataSet->pixelwise()->dadoru.get();
    Utils::setLabelDataComponent(*labels, f.tools.project->pixelwise()->types(), true, true, {});
    showInSmallView(view, {f.dataSet->image.get(), labels});
    f.tool.deactivate();
    f.tool.display = DisplayWidgetMultiAdapter(display);
    f.tool.activate();

    f.tool.form().ContourTypeComboBox->setCurrentText("Closed PolyLine");
    f.tool.draw();
    // World = pixel / 2 on the fixture's 0.5 mm grid.
    std::vector<Eigen::Vector3d> const corners{{5, 4, 0}, {25, 6, 0}, {22, 20, 0}, {7, 18, 0}};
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

    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    EXPECT_TRUE(f.tool.inputEvent(&enter));
    EXPECT_FALSE(f.tool.isDrawing());
    EXPECT_EQ(f.labels(0)[24 * 64 + 30], 1);
    auto accepted = view.screenshot(QSize(256, 192));
    ASSERT_TRUE(accepted) << accepted.error();
    keep(*accepted, "draw-contour-accepted");
    QColor const inside = colourAt(*accepted, view.glView(), {15, 12, 0});
    QColor const outside = colourAt(*accepted, view.glView(), {30, 22, 0});
    EXPECT_NE(inside, outside);

    // Hovering names the contour, a click on it picks it for editing, a click on the background lets it go.
    f.tool.waitForInstanceImage();
    EXPECT_FALSE(f.tool.onMouseMoved(false, false, {15, 12, 0}, view));
    ASSERT_NE(f.tool.hoverPopup(), nullptr);
    EXPECT_TRUE(f.tool.onMouseMoved(true, false, {15, 12, 0}, view));
    EXPECT_TRUE(f.tool.isDrawing());
    ASSERT_NE(f.tool.selectedContour(), nullptr);
    EXPECT_EQ(f.tool.selectedContour()->name, "Liver 1");
    EXPECT_TRUE(f.tool.onMouseMoved(true, false, {30, 22, 0}, view));
    EXPECT_FALSE(f.tool.isDrawing());
    EXPECT_EQ(f.tool.selectedContour(), nullptr);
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
    std::vector<std::uint8_t> const before(f.labels(0), f.labels(0) + 64 * 48);
    auto preview = view.screenshot(QSize(256, 192));
    ASSERT_TRUE(preview) << preview.error();
    keep(*preview, "draw-contour-open-spline-preview");
    // Two pixels beside the line: inside the band of the preview, background before.
    EXPECT_THAT(colourAt(*preview, view.glView(), {16, 22.5, 0}), IsColour(inside, 8));
    EXPECT_THAT(colourAt(*accepted, view.glView(), {16, 22.5, 0}), IsColour(outside, 8));
    EXPECT_EQ(std::vector<std::uint8_t>(f.labels(0), f.labels(0) + 64 * 48), before);
}
