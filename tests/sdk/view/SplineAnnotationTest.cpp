/*
 * Tests the spline annotation from two sides. The first test drives it with synthetic mouse events
 * through a slice view and compares the resulting points with world positions computed from the
 * same pixels; the second sets the points directly, takes a screenshot and looks for the curve's
 * colour in it. Both build a separate curve from the annotation's points to find out where the
 * drawn one must run.
 */
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/image/Spline.h"
#include "sdk/view/Adapters.h"
#include "sdk/view/GlSpline.h"
#include "sdk/view/InteractiveObject.h"
#include "sdk/view/PointBasedAnnotationManipulator.h"
#include "sdk/view/RadiologyDisplay.h"
#include "tests/sdk/view/ViewTestSupport.h"

#include <gtest/gtest.h>

using namespace Ombrelix;
using namespace Ombrelix::ViewTests;
using GUI::MouseEvent;

namespace {

// `button` is the one that changed and `held` the set still down after the event: a release passes
// 0, and a drag is a move with NoButton but LeftButton held.
void sendMouse(ImageView2D& view, MouseEvent::Type type, MouseEvent::Button button, int held, Eigen::Vector2d const& at)
{
    MouseEvent event;
    event.type = type;
    event.button = button;
    event.buttons = held;
    event.position = at;
    view.dispatchMouseEvent(event);
}

}    // namespace

TEST(SplineAnnotation, IsPlacedPointByPointUntilARightClickAndMovedByItsCurve)
{
    GUI::RadiologyDisplay display;
    ImageView2D& axial = display.sliceView(0);
    axial.glView().setViewport({0, 0, 200, 200}, 200);
    GlSpline spline;
    PointBasedAnnotationManipulator manipulator(spline);
    InteractiveObject object(&spline, &manipulator, false);
    InteractiveViewAdapter(&axial).addObject(&object);
    int modeChanges = 0;
    // Adds one only for signals that find the manipulator in Edit, so signals sent while still
    // placing don't count.
    manipulator.changed.connect([&](PointBasedAnnotationManipulator* m) { modeChanges += m->interactionMode() == m->Edit; });

    auto const click = [&](Eigen::Vector2d const& at) {
        sendMouse(axial, MouseEvent::Press, MouseEvent::LeftButton, MouseEvent::LeftButton, at);
        sendMouse(axial, MouseEvent::Release, MouseEvent::LeftButton, 0, at);
    };
    auto const world = [&](Eigen::Vector2d const& at) { return axial.sliceView().worldAt(at); };
    click({50, 50});
    sendMouse(axial, MouseEvent::Move, MouseEvent::NoButton, 0, {90, 90});    // hovering moves nothing
    // The second point goes down at (140, 40) and follows the held button, so it must end up at
    // (150, 50).
    sendMouse(axial, MouseEvent::Press, MouseEvent::LeftButton, MouseEvent::LeftButton, {140, 40});
    sendMouse(axial, MouseEvent::Move, MouseEvent::NoButton, MouseEvent::LeftButton, {150, 50});
    sendMouse(axial, MouseEvent::Release, MouseEvent::LeftButton, 0, {150, 50});
    click({150, 150});
    EXPECT_EQ(manipulator.interactionMode(), PointBasedAnnotationManipulator::Place);
    // The right press both sets the fourth point at its own position and ends the placing.
    sendMouse(axial, MouseEvent::Press, MouseEvent::RightButton, MouseEvent::RightButton, {50, 150});
    EXPECT_EQ(manipulator.interactionMode(), PointBasedAnnotationManipulator::Edit);
    EXPECT_EQ(modeChanges, 1);
    std::vector<Eigen::Vector3d> const placed{world({50, 50}), world({150, 50}), world({150, 150}), world({50, 150})};
    // Stops the test on a wrong count, as the loops below index four points.
    ASSERT_EQ(spline.points().size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_TRUE(spline.points()[i].isApprox(placed[i])) << i;

    // The curve bulges beyond the square of its points: grabbing it there, on the closing piece from the last point
    // back to the first, drags the whole spline.
    Eigen::Vector3d const onCurve = Seg::Spline(spline.points()).evaluate(3.5);
    Eigen::Vector2d const grab = axial.glView().viewState().project(onCurve).head<2>();
    // The straight line between the last and the first point has its middle at (50, 100). The grab
    // must be farther from it than the grab distance, or a hit test against straight lines would
    // pass as well.
    Eigen::Vector2d const chord = (Eigen::Vector2d(50, 150) + Eigen::Vector2d(50, 50)) / 2;
    ASSERT_GT((grab - chord).norm(), PointBasedAnnotationManipulator::grabDistance + 2.0);
    sendMouse(axial, MouseEvent::Press, MouseEvent::LeftButton, MouseEvent::LeftButton, grab);
    sendMouse(axial, MouseEvent::Move, MouseEvent::NoButton, MouseEvent::LeftButton, grab + Eigen::Vector2d(10, 0));
    sendMouse(axial, MouseEvent::Release, MouseEvent::LeftButton, 0, grab + Eigen::Vector2d(10, 0));
    // Taken as a difference of two world positions, so the expected shift holds at whatever scale
    // the view has.
    Eigen::Vector3d const shift = world(grab + Eigen::Vector2d(10, 0)) - world(grab);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_TRUE(spline.points()[i].isApprox(placed[i] + shift)) << i;
    // The object is declared after the display and so destroyed before it; the view must let go of
    // it first.
    InteractiveViewAdapter(&axial).removeObject(&object);
}

TEST(SplineAnnotation, DrawsTheClosedCurveThroughItsPoints)
{
    OMBRELIX_REQUIRE_OPENGL();
    ImageDescriptor pixels(PixelType::Short, {64, 48, 1});
    pixels.setSpacing({1, 1, 1}, true);
    SharedImageSet image;
    image.add(MemImage::create(pixels));
    GUI::RadiologyDisplay display;
    ImageView2D& view = display.imageView2D();
    showInSmallView(view, {&image});

    GlSpline spline;
    spline.setPoints({{12, 12, 0}, {52, 12, 0}, {52, 36, 0}, {12, 36, 0}});
    spline.setColour({0.0, 1.0, 0.0});
    view.glView().addObject(&spline);
    // The same size as the viewport set by showInSmallView, because colourAt uses projected
    // viewport coordinates directly as pixel indices.
    Utils::Expected<QImage> picture = view.screenshot(QSize(256, 192));
    ASSERT_TRUE(picture) << picture.error();
    keep(*picture, "closed-spline");
    Seg::Spline const curve(spline.points());
    // The middle of each of the four pieces; 3.5 lies on the one that closes the curve.
    for (double parameter : {0.5, 1.5, 2.5, 3.5})
        EXPECT_THAT(colourAt(*picture, view.glView(), curve.evaluate(parameter)), IsColour(QColor(0, 255, 0), 8)) << parameter;
    // The middle of the straight edge from (12, 12) to (52, 12), which the curve bulges past. The
    // wide tolerance makes the negated check stricter: even a roughly green pixel fails.
    EXPECT_THAT(colourAt(*picture, view.glView(), {32, 12, 0}), ::testing::Not(IsColour(QColor(0, 255, 0), 60)));
    EXPECT_TRUE(spline.outline().front().isApprox(spline.outline().back()));
    EXPECT_EQ(spline.displayText(), lengthText(curve.length()));
    view.glView().removeObject(&spline);
}
