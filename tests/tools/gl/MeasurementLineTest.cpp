/*
 * Draws a measuring line over a 64 x 48 image with 1 mm pixels and checks its length text and its
 * colour before and after selection. The points lie at x = 10 and x = 50 on one row, so the text
 * must read 40.00 mm, and both colours are sampled where the midpoint (30, 24) projects in the
 * window.
 */
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/view/GlPointBasedAnnotation.h"
#include "sdk/view/RadiologyDisplay.h"
#include "tests/sdk/view/ViewTestSupport.h"

#include <gtest/gtest.h>

using namespace Ombrelix;
using namespace Ombrelix::ViewTests;

TEST(MeasurementLine, IsDrawnWithItsLengthAndHighlightedWhenSelected)
{
    OMBRELIX_REQUIRE_OPENGL();
    ImageDescriptor pixels(PixelType::Short, {64, 48, 1});
    pixels.setSpacing({1, 1, 1}, true);
    SharedImageSet image;
    image.add(MemImage::create(pixels));
    GUI::RadiologyDisplay display;
    ImageView2D& view = display.imageView2D();
    showInSmallView(view, {&image});

    GlLine line;
    line.setPoints({{10, 24, 0}, {50, 24, 0}});
    view.glView().addObject(&line);
    auto const shot = [&](char const* name) { return keptScreenshot(view, name); };
    Eigen::Vector3d const middle = view.glView().viewState().project({30, 24, 0});
    EXPECT_THAT(shot("measurement-line").pixelColor(int(middle.x()), int(middle.y())), IsColour(QColor(255, 255, 0), 8));
    line.setSelected(true);
    EXPECT_THAT(shot("measurement-line-selected").pixelColor(int(middle.x()), int(middle.y())), IsColour(QColor(255, 128, 0), 8));
    EXPECT_EQ(line.displayText(), "40.00 mm");
    // The line is destroyed before the display, so the view must let go of its address first.
    view.glView().removeObject(&line);
}
