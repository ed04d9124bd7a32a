/*
 * Runs the connected components tool on a label map painted by hand and checks the colours the 2D
 * view renders. Labels go straight into the fixture's memory, the test waits for the tool's
 * background work, hovers one component, takes a screenshot and samples it at known places. The
 * colour checks read the plain screenshot, while a copy with the popup painted in goes to keep().
 */
#include "segmentation/ConnectedComponentsAction.h"
#include "sdk/image/DisplayOptions.h"
#include "tests/sdk/view/ViewTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/tools/gui/SingleToolFixture.h"
#include "widgets/FramedIconAndText.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPainter>

using namespace Ombrelix;
using namespace Ombrelix::ViewTests;

namespace {

// The 384 x 320 viewport used below has the same shape, four times as large on both axes.
Eigen::Vector3i const pictureSize(96, 80, 1);

}    // namespace

TEST(ComponentsRender, ShowsPaleComponentsWithOutlinesAndNamesTheOneUnderThePointer)
{
    OMBRELIX_REQUIRE_OPENGL();
    GUI::RadiologyDisplay display;
    TestSupport::SingleToolFixture<ConnectedComponentsAction> fixture(pictureSize, 1, &display);
    // Both corners belong to the box: (8, 8) to (30, 30) sets 23 x 23 pixels.
    auto const box = [&](int x0, int y0, int x1, int y1, std::uint8_t value) {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                fixture.labels(0)[std::size_t(x + pictureSize.x() * y)] = value;
    };
    box(8, 8, 30, 30, 1);
    box(40, 10, 60, 24, 1);
    box(66, 40, 88, 70, 2);
    box(10, 50, 20, 70, 1);
    fixture.state.labelMapSettings.locked[2] = true;
    fixture.dataSet->pixelwise()->labelMap->components().getOrCreate<DisplayOptions2d>().setAlpha(0.6);
    // Comes after the labels, the lock and the opacity are set, so the work waited for below finds
    // them all in place.
    fixture.dataSet->pixelwise()->incrementDataTimestamp();
    ASSERT_TRUE(TestSupport::eventually([&] { return fixture.tool.runningThreads() == 0; }));
    QCoreApplication::processEvents();
    ConnectedComponentsAction& tool = fixture.tool;
    ASSERT_EQ(tool.stage(), ConnectedComponentsAction::Stage::Assigning);
    // The four boxes do not touch each other; the expected count is one more than the boxes
    // painted.
    ASSERT_EQ(tool.componentCount(), 5);

    ImageView2D& view = display.imageView2D();
    view.glView().setViewport({0, 0, 384, 320}, 320);
    view.reset();
    // Turns pixels into millimetres: (50, 17) becomes (25, 8.5), inside the second box.
    auto const world = [](double x, double y) { return Eigen::Vector3d(x * 0.5, y * 0.5, 0.0); };
    Eigen::Vector3d const hovered = world(50, 17);
    tool.setPointerPosition(QPoint(200, 200));
    tool.mouseCallback(false, false, hovered, view);
    auto* const popup = dynamic_cast<FramedIconAndText*>(tool.hoverPopup());
    ASSERT_TRUE(popup);
    EXPECT_TRUE(popup->text().startsWith("Component #"));

    Utils::Expected<QImage> picture = view.screenshot(QSize(384, 320));
    ASSERT_TRUE(picture) << picture.error();
    // What the user sees: the view with the popup beside the pointer.
    QImage seen = *picture;
    {
        // The block ends the painter before the image is used again. Painting detaches `seen` from
        // `picture`, which keeps its pixels.
        QPainter painter(&seen);
        Eigen::Vector3d const pointer = view.glView().viewState().project(hovered);
        painter.drawPixmap(QPoint(int(pointer.x()), int(pointer.y())) + QPoint(15, 15), popup->grab());
    }
    keep(seen, "connected-components");

    // Unassigned components are pale and see-through, the locked one leans to its label's colour, the background
    // shows the image; each component's outline is drawn opaque along its edge.
    QColor const image = colourAt(*picture, view.glView(), world(36, 40));
    QColor const inside = colourAt(*picture, view.glView(), world(19, 19));
    QColor const edge = colourAt(*picture, view.glView(), world(8.1, 19));
    EXPECT_LT(inside.hsvSaturationF(), 0.3) << inside.name().toStdString();
    EXPECT_NE(inside, image);
    EXPECT_GT(edge.hsvSaturationF(), inside.hsvSaturationF()) << edge.name().toStdString() << " " << inside.name().toStdString();
    PixelwiseLabelType const& spleen = fixture.tools.project->pixelwise()->types()[2];
    // Pixel (77, 55) is the middle of the box with the locked label 2.
    QColor const locked = colourAt(*picture, view.glView(), world(77, 55));
    QColor const spleenColour = QColor::fromRgbF(spleen.color[0], spleen.color[1], spleen.color[2]);
    EXPECT_LT(std::abs(locked.hsvHue() - spleenColour.hsvHue()), 10) << locked.name().toStdString();
}
