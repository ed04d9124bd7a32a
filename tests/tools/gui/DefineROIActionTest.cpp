#include "model/DataSet.h"
#include "sdk/image/DisplayOptions.h"
#include "sdk/image/Mask.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/view/InteractiveCroppingBox.h"
#include "sdk/view/RadiologyDisplay.h"
#include "tests/tools/gui/SingleToolFixture.h"
#include "tools/DefineROIAction.h"

#include <QGroupBox>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>

#include <gtest/gtest.h>

using namespace Ombrelix;
using TestSupport::SingleToolFixture;

namespace {

/// The tool active on a dataset 100 wide, 20 high and 6 slices deep, counting the mask-changed and the project's
/// descriptor-changed signals.
class DefineROIActionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        f.dataSet->maskChanged.connect([this] { ++maskChanges; });
        f.tools.project->descriptorChanged.connect([this](DataDescriptor*) { ++descriptorChanges; });
    }

    std::pair<Eigen::Vector3i, Eigen::Vector3i> border() const
    {
        Eigen::Vector3i lower;
        Eigen::Vector3i upper;
        f.dataSet->croppingMask->border(lower, upper);
        return {lower, upper};
    }

    SingleToolFixture<DefineROIAction> f{{100, 20, 6}, 1};
    int maskChanges = 0;
    int descriptorChanges = 0;
};

}    // namespace

// The moved border keeps its value and the opposite one yields, leaving one voxel layer; the controls follow.
TEST_F(DefineROIActionTest, MovedBorderWinsAndOneLayerRemains)
{
    f.tool.spinBox(0, true)->setValue(5);
    EXPECT_EQ(border().second.x(), 5);
    f.tool.slider(0, false)->setValue(99);
    EXPECT_EQ(border().first.x(), 99);
    EXPECT_EQ(border().second.x(), 0);
    EXPECT_EQ(f.tool.slider(0, true)->value(), 0);
    EXPECT_EQ(f.tool.spinBox(0, true)->value(), 0);
    EXPECT_EQ(f.tool.spinBox(0, false)->value(), 99);

    f.tool.spinBox(0, false)->setValue(90);
    f.tool.spinBox(0, true)->setValue(20);
    EXPECT_EQ(border().first.x(), 79);
    EXPECT_EQ(border().second.x(), 20);
    EXPECT_EQ(f.tools.descriptor->viewerMetadata.roiLower.x(), 79) << "the descriptor keeps the region";
    EXPECT_EQ(f.tools.descriptor->viewerMetadata.roiUpper.x(), 20);
}

// Writing what is there already, and a reset of a clear region, announce nothing.
TEST_F(DefineROIActionTest, UnchangedBorderEmitsNothing)
{
    f.tool.resetROI();
    EXPECT_EQ(maskChanges, 0);
    EXPECT_EQ(descriptorChanges, 0);
    f.tool.spinBox(1, false)->setValue(3);
    EXPECT_EQ(maskChanges, 1);
    f.tool.updateMaskFromControls(false, false);
    EXPECT_EQ(maskChanges, 1);
    f.tool.resetButton()->click();
    EXPECT_EQ(border().first, Eigen::Vector3i::Zero());
    EXPECT_EQ(maskChanges, 2);
}

// Controls move the box; a dragged box moves the controls, never storing a negative, empty or inverted border.
TEST_F(DefineROIActionTest, CropBoxAndControlsStayInStep)
{
    InteractiveCroppingBox* box = f.tool.cropBox();
    ASSERT_TRUE(box);
    SharedImage const& image = *f.dataSet->image->get();
    f.tool.spinBox(0, false)->setValue(10);
    f.tool.spinBox(2, true)->setValue(2);
    Eigen::Vector3i lower;
    Eigen::Vector3i upper;
    box->cropOffsets(image, lower, upper);
    EXPECT_EQ(lower, Eigen::Vector3i(10, 0, 0));
    EXPECT_EQ(upper, Eigen::Vector3i(0, 0, 2));

    box->update(image, {20, 3, 1}, {30, -4, 0});
    box->changed.emitSignal();
    EXPECT_EQ(border().first, Eigen::Vector3i(20, 3, 1));
    EXPECT_EQ(border().second, Eigen::Vector3i(30, 0, 0)) << "a box beyond the image is raised to the image";
    EXPECT_EQ(f.tool.slider(0, false)->value(), 20);
    EXPECT_EQ(f.tool.spinBox(0, true)->value(), 30);

    box->update(image, {50, 0, 0}, {50, 0, 0});
    box->changed.emitSignal();
    EXPECT_EQ(border().first.x(), 50);
    EXPECT_EQ(border().second.x(), 49) << "a box collapsed to nothing keeps one layer";
}

// While active the views show the outside in the masking colour; afterwards plainly. A single slice hides Z.
TEST_F(DefineROIActionTest, MaskingFollowsActivationAndSingleSliceHidesZ)
{
    auto const* options2d = f.dataSet->image->components().get<DisplayOptions2d>();
    auto const* options3d = f.dataSet->image->components().get<DisplayOptions3d>();
    ASSERT_TRUE(options2d && options3d);
    EXPECT_EQ(options2d->maskingMode(), 3);
    EXPECT_EQ(options3d->maskingMode(), 2);
    EXPECT_TRUE(options2d->maskingColor().isApprox(Eigen::Vector4d(244.0 / 255.0, 67.0 / 255.0, 54.0 / 255.0, 1.0)));
    f.tool.active = false;
    f.tool.deactivate();
    EXPECT_EQ(options2d->maskingMode(), 1);
    EXPECT_EQ(options3d->maskingMode(), 1);
    EXPECT_FALSE(f.tool.axisGroup(2)->isHidden());

    SingleToolFixture<DefineROIAction> slice({30, 20, 1}, 1);
    EXPECT_TRUE(slice.tool.axisGroup(2)->isHidden());
    EXPECT_EQ(slice.tool.spinBox(2, false)->maximum(), 0);
    EXPECT_EQ(slice.tool.slider(0, true)->maximum(), 29);
}

// The crop box dragged in the axial view with the mouse: its right face moves the X upper border and the controls;
// dragged past the left face it stops there, leaving one voxel layer.
TEST(DefineROIActionDrag, DraggedFaceMovesBorderAndControls)
{
    GUI::RadiologyDisplay display;
    SingleToolFixture<DefineROIAction> f({100, 20, 6}, 1, &display);
    display.layout(QSize(800, 600));
    SharedImage const& image = *f.dataSet->image->get();
    ImageView2D& axial = display.sliceView(0);
    // Voxel coordinates (whole numbers at voxel centres) of the middle slice to window coordinates.
    auto window = [&](double x, double y) {
        Eigen::Vector3d const voxel = Eigen::Vector3d(x, y, 2.5).cwiseProduct(image.descriptor().spacing());
        Eigen::Vector3d const world = (image.matrix() * voxel.homogeneous()).head<3>();
        return Eigen::Vector2d(axial.glView().viewState().project(world).head<2>());
    };
    auto drag = [&](Eigen::Vector2d const& from, Eigen::Vector2d const& to) {
        GUI::MouseEvent event;
        event.button = GUI::MouseEvent::LeftButton;
        event.buttons = GUI::MouseEvent::LeftButton;
        event.type = GUI::MouseEvent::Press;
        event.position = from;
        axial.dispatchMouseEvent(event);
        event.type = GUI::MouseEvent::Move;
        event.button = GUI::MouseEvent::NoButton;
        event.position = to;
        axial.dispatchMouseEvent(event);
        event.type = GUI::MouseEvent::Release;
        event.button = GUI::MouseEvent::LeftButton;
        event.buttons = GUI::MouseEvent::NoButton;
        axial.dispatchMouseEvent(event);
    };
    auto upperX = [&] {
        Eigen::Vector3i lower;
        Eigen::Vector3i upper;
        f.dataSet->croppingMask->border(lower, upper);
        return std::pair(lower.x(), upper.x());
    };

    drag(window(99.5, 10), window(79.5, 10));
    EXPECT_EQ(upperX(), std::pair(0, 20));
    EXPECT_EQ(f.tool.slider(0, true)->value(), 20);
    EXPECT_EQ(f.tool.spinBox(0, true)->value(), 20);
    EXPECT_EQ(f.tools.descriptor->viewerMetadata.roiUpper.x(), 20);

    drag(window(79.5, 10), window(-30, 10));
    EXPECT_EQ(upperX(), std::pair(0, 99));
    EXPECT_EQ(f.tool.spinBox(0, false)->value(), 0);
    EXPECT_EQ(f.tool.spinBox(0, true)->value(), 99);
}
