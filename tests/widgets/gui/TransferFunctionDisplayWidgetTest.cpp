#include "sdk/image/DisplayOptions.h"
#include "sdk/image/GreyScale.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/view/TransferFunctionDisplayWidget.h"
#include "tests/support/SystemInput.h"
#include "tests/widgets/gui/Rendering.h"

#include <gtest/gtest.h>

namespace Ombrelix {
namespace {

/// Rows of the ramp's colour in the columns `from` to `to` of the rendering, top first.
std::vector<int> rampRows(QImage const& image, int from, int to)
{
    std::vector<int> rows;
    for (int y = 0; y < image.height(); ++y)
        if (TestSupport::pixelsOfColour(image, QRect(from, y, to - from + 1, 1), QColor(41, 171, 226)) > 0)
            rows.push_back(y);
    return rows;
}

TEST(TransferFunctionDisplayWidget, TheRampReadsAsTheImageDoesAndADragMovesTheWindowEitherWay)
{
    // Values 0 to 999 in a window from 250 to 750: the ramp lies flat left of the window and right of it, low where
    // the image is dark and high where it is bright.
    for (char const* photometric : {"MONOCHROME2", "MONOCHROME1"})
    {
        SCOPED_TRACE(photometric);
        bool const inverted = std::string(photometric) == "MONOCHROME1";
        auto values = TypedImage<std::uint16_t>::zeros(ImageDescriptor(PixelType::UShort, Eigen::Vector3i(1000, 1, 1)));
        for (int x = 0; x < 1000; ++x)
            values->setValue(std::uint16_t(x), x, 0, 0);
        SharedImageSet image;
        image.add(std::move(values));
        image.properties().setParam(photometricInterpretationProperty, std::string(photometric));
        DisplayOptions2d options(&image);
        options.setWindowLevel(500.0, 500.0);

        TransferFunctionDisplayWidget widget(&options);
        widget.setCompact(true);
        widget.setImage(&image, 0);
        widget.resize(400, 60);
        TestSupport::showAndWaitUntilExposed(widget);
        QImage const shown = TestSupport::rendering(widget, QString("window-ramp-") + photometric);
        int const bottom = shown.height() - 1;
        auto const left = rampRows(shown, 5, 80);
        auto const right = rampRows(shown, 320, 395);
        ASSERT_FALSE(left.empty());
        ASSERT_FALSE(right.empty());
        EXPECT_EQ(left.front() < 4, inverted) << "left of the window: white for MONOCHROME1, black for MONOCHROME2";
        EXPECT_EQ(right.back() > bottom - 4, inverted) << "right of the window: black for MONOCHROME1, white for MONOCHROME2";

        // Dragging right moves the level up, for either reading.
        QWindow* const window = widget.windowHandle();
        TestSupport::systemMouse(window, QEvent::MouseButtonPress, QPoint(200, 30), Qt::LeftButton, Qt::LeftButton);
        TestSupport::systemMouse(window, QEvent::MouseMove, QPoint(240, 30), Qt::NoButton, Qt::LeftButton);
        TestSupport::systemMouse(window, QEvent::MouseButtonRelease, QPoint(240, 30), Qt::LeftButton, Qt::NoButton);
        EXPECT_GT(options.level(), 550.0);
        EXPECT_DOUBLE_EQ(options.window(), 500.0);
    }
}

}    // namespace
}    // namespace Ombrelix
