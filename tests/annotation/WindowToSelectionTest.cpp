/*
 * Checks that a rectangle dragged over an image sets window and level from the values inside it.
 * The fixture shows a synthetic image with a known value pattern and turns voxel coordinates into
 * display pixels, so that the tests can aim at exact voxel borders. One test compares the computed
 * pair with numpy's answer, one sends press, move and release through the view, and one cancels
 * with Esc.
 */
#include "sdk/image/DisplayOptions.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/view/RadiologyDisplay.h"
#include "sdk/view/WindowToSelection.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <sstream>

namespace Ombrelix {
namespace {

/// A 2D image of 40 x 30 shorts with shift and scale, shown alone in the 2D image view of an 800 x 600 display.
struct ShownImage
{
    ShownImage()
    {
        ImageDescriptor descriptor(PixelType::Short, Eigen::Vector3i(40, 30, 1));
        descriptor.setShiftScale(1024.0, 2.0);
        auto memory = MemImage::create(descriptor);
        auto* voxels = static_cast<short*>(memory->data());
        // Stored values run from -200 to 700. As 37 and 901 share no factor, none repeats within
        // 901 consecutive voxels, so the extremes of a region depend on which voxels it covers.
        for (std::size_t v = 0; v < memory->elementCount(); ++v)
            voxels[v] = short((v * 37) % 901 - 200);
        image.add(std::move(memory));
        for (GUI::View* view : display.views())
            view->setVisibleData(DataList({&image}));
        // windowOf projects through the view state that layout and reset leave, so corners can be
        // computed only after both.
        display.layout(QSize(800, 600));
        display.imageView2D().reset();
    }

    /// The display pixel of a voxel centre.
    Eigen::Vector2d windowOf(double x, double y)
    {
        return display.imageView2D().glView().viewState().project(image.get(-1)->pixelToWorld({x, y, 0})).head<2>();
    }

    // Declared before the display, which is handed its address, so that it is destroyed after the
    // display.
    SharedImageSet image;
    GUI::RadiologyDisplay display;
};

TEST(WindowToSelection, WindowLevelOfTheDraggedRegionEqualsNumpy)
{
    ShownImage shown;
    // A rectangle around the centres of the voxels x 3..9, y 2..6 (half a voxel beyond them).
    Eigen::Vector2d const corner1 = shown.windowOf(9.5, 6.5);
    Eigen::Vector2d const corner2 = shown.windowOf(2.5, 1.5);
    auto const windowLevel = WindowToSelection::windowLevelOf(shown.display.imageView2D(), shown.image, corner1, corner2);
    ASSERT_TRUE(windowLevel);

    std::ostringstream values;
    auto const* voxels = static_cast<short const*>(shown.image.mem(-1)->data());
    for (std::size_t v = 0; v < shown.image.mem(-1)->elementCount(); ++v)
        values << voxels[v] << ' ';
    // Rows are y and columns x, as x runs fastest in memory, and slice ends are exclusive: [2:7,
    // 3:10] is y 2..6, x 3..9. The stored extremes there are -182 and 682, so -1115 and -683 in
    // original values: window 432, level -899. The whole image would give window 450.
    std::string const script = R"(
import sys, numpy
stored = numpy.array(sys.stdin.read().split(), dtype=numpy.int16).reshape(30, 40)
original = stored / 2.0 - 1024.0
region = original[2:7, 3:10]
print(repr(float(region.max() - region.min())), repr(float((region.max() + region.min()) / 2)))
)";
    TestSupport::ProcessResult const numpy = TestSupport::runPython(script, {}, QByteArray::fromStdString(values.str()));
    ASSERT_EQ(numpy.exitCode, 0) << numpy.output;
    // Python's repr of a float reads back as the same double, so the text between the processes
    // costs no precision.
    std::istringstream answer(numpy.output);
    double window = 0.0;
    double level = 0.0;
    answer >> window >> level;
    EXPECT_DOUBLE_EQ(windowLevel->first, window);
    EXPECT_DOUBLE_EQ(windowLevel->second, level);
}

TEST(WindowToSelection, AppliesTheSelectionOnReleaseAndEndsItself)
{
    ShownImage shown;
    DisplayOptions2d options;
    auto* mode = new WindowToSelection(shown.display, shown.image, options);
    bool ended = false;
    mode->ended.connect([&ended] { ended = true; });
    GUI::View& view = shown.display.imageView2D();
    // Counted once the mode is installed, so its own handler is included and one fewer must remain
    // after the release.
    std::size_t const handlers = view.eventHandlers().size();

    GUI::MouseEvent event;
    event.type = GUI::MouseEvent::Press;
    event.button = GUI::MouseEvent::LeftButton;
    event.buttons = GUI::MouseEvent::LeftButton;
    event.position = shown.windowOf(2.5, 1.5);
    EXPECT_EQ(view.dispatchMouseEvent(event).propagation, GUI::EventResult::Consumed);
    event.type = GUI::MouseEvent::Move;
    event.position = shown.windowOf(9.5, 6.5);
    view.dispatchMouseEvent(event);
    event.type = GUI::MouseEvent::Release;
    event.buttons = GUI::MouseEvent::NoButton;
    view.dispatchMouseEvent(event);

    auto const expected = WindowToSelection::windowLevelOf(view, shown.image, shown.windowOf(2.5, 1.5), shown.windowOf(9.5, 6.5));
    ASSERT_TRUE(expected);
    EXPECT_DOUBLE_EQ(options.window(), expected->first);
    EXPECT_DOUBLE_EQ(options.level(), expected->second);
    EXPECT_TRUE(ended);
    EXPECT_EQ(view.eventHandlers().size(), handlers - 1) << "the mode left the view";
    // No event loop runs here, so deferred deletions are carried out by hand while the display,
    // image and options the mode was given still exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(WindowToSelection, EscCancelsWithoutChange)
{
    ShownImage shown;
    DisplayOptions2d options;
    // Values set beforehand, so that an untouched pair can be told from a default one.
    options.setWindowLevel(10, 20);
    auto* mode = new WindowToSelection(shown.display, shown.image, options);
    bool ended = false;
    mode->ended.connect([&ended] { ended = true; });
    // The key goes to a slice view, not the 2D view: the mode must take Esc there too.
    EXPECT_EQ(shown.display.sliceView(1).dispatchKeyEvent({true, Qt::Key_Escape, 0, false}).propagation, GUI::EventResult::Consumed);
    EXPECT_TRUE(ended);
    EXPECT_DOUBLE_EQ(options.window(), 10);
    EXPECT_DOUBLE_EQ(options.level(), 20);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}    // namespace
}    // namespace Ombrelix
