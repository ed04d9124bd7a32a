#include "sdk/image/DisplayOptions.h"
#include "sdk/image/GreyScale.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/view/TransferFunctionDisplayWidget.h"
#include "tests/support/SystemInput.h"
#include "tests/support/TestSupport.h"
#include "tests/widgets/gui/Rendering.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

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
        ASSERT_TRUE(TestSupport::eventually([&] { return !widget.binning(); }));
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

// The histogram bins every voxel that is a finite number between the lowest and the highest; voxels that are not (NaN
// and infinities in a float image) fall in no bin, and an image of nothing else shows none.
TEST(TransferFunctionDisplayWidget, TheHistogramBinsEveryFiniteNumberAndNothingElse)
{
    float const nan = std::numeric_limits<float>::quiet_NaN();
    float const infinity = std::numeric_limits<float>::infinity();
    struct Case
    {
        char const* name;
        std::vector<float> values;
        std::vector<std::size_t> expectedBins;    // bin index of each number, in order
    };
    std::vector<Case> const cases = {
        {"numbers", {0.0f, 1.0f, 2.0f, 4.0f}, {0, 32, 64, 127}},
        {"NaN first and among them", {nan, 0.0f, nan, 2.0f, 4.0f}, {0, 64, 127}},
        {"infinities", {-infinity, 0.0f, 4.0f, infinity}, {0, 127}},
        {"one value", {3.0f, 3.0f}, {0, 0}},
        {"only NaN", {nan, nan}, {}},
    };
    for (Case const& tried : cases)
    {
        SCOPED_TRACE(tried.name);
        auto values = TypedImage<float>::zeros(ImageDescriptor(PixelType::Float, Eigen::Vector3i(int(tried.values.size()), 1, 1)));
        for (std::size_t x = 0; x < tried.values.size(); ++x)
            values->setValue(tried.values[x], int(x), 0, 0);
        SharedImageSet image;
        image.add(std::move(values));
        TransferFunctionDisplayWidget widget(nullptr);
        widget.setImage(&image, 0);
        ASSERT_TRUE(TestSupport::eventually([&] { return !widget.binning(); }));
        std::vector<std::size_t> expected;
        if (!tried.expectedBins.empty())
        {
            expected.assign(128, 0);
            for (std::size_t const bin : tried.expectedBins)
                ++expected[bin];
        }
        EXPECT_EQ(widget.histogram(), expected);
    }
}

/// A CT's size of int16 voxels, each `value`.
std::unique_ptr<SharedImageSet> uniformVolume(std::int16_t value)
{
    auto voxels = TypedImage<std::int16_t>::zeros(ImageDescriptor(PixelType::Short, Eigen::Vector3i(512, 512, 200)));
    std::fill_n(voxels->pointer(), voxels->elementCount(), value);
    auto image = std::make_unique<SharedImageSet>();
    image->add(std::move(voxels));
    return image;
}

// The histogram is binned off the window's thread: the widget shows nothing until it arrives, then the histogram of
// the image set last. A histogram of an image replaced or freed before it arrived (a dataset switched away) is never
// shown, and its binning reads no freed voxels.
TEST(TransferFunctionDisplayWidget, TheHistogramArrivesForTheImageSetLastAndNeverForOneThatWent)
{
    std::unique_ptr<SharedImageSet> first = uniformVolume(-1000);
    std::unique_ptr<SharedImageSet> second = uniformVolume(40);
    TransferFunctionDisplayWidget widget(nullptr);
    widget.resize(200, 50);
    TestSupport::showAndWaitUntilExposed(widget);

    widget.setImage(first.get(), 0);
    EXPECT_TRUE(widget.histogram().empty()) << "binned on the window's thread";
    // Switched away before the first histogram came, and the first dataset's image freed.
    widget.setImage(second.get(), 0);
    first.reset();
    ASSERT_TRUE(TestSupport::eventually([&] { return !widget.binning(); }));
    ASSERT_FALSE(widget.histogram().empty());
    EXPECT_DOUBLE_EQ(widget.shownMinimum(), 40.0) << "the second image's values";
    EXPECT_DOUBLE_EQ(widget.shownMaximum(), 41.0);

    // The image freed while its histogram is being binned: nothing is shown, and the widget waits for nothing more.
    std::unique_ptr<SharedImageSet> third = uniformVolume(100);
    widget.setImage(third.get(), 0);
    third.reset();
    ASSERT_TRUE(TestSupport::eventually([&] { return !widget.binning(); }));
    EXPECT_TRUE(widget.histogram().empty());
    EXPECT_EQ(widget.image(), nullptr);
}

}    // namespace
}    // namespace Ombrelix
