#include "sdk/core/Properties.h"
#include "sdk/image/Deformation.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/view/DefaultEventHandlers.h"
#include "sdk/view/ImageView2D.h"
#include "sdk/view/RadiologyDisplay.h"
#include "tests/tools/ToolFixtures.h"
#include "widgets/ImageRegistrationWidget.h"

#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>

#include <gtest/gtest.h>

using namespace Ombrelix;

namespace {

std::unique_ptr<SharedImageSet> registrationVolume(Eigen::Vector3i const& size)
{
    ImageDescriptor descriptor(PixelType::Short, size);
    descriptor.setSpacing({0.5, 0.5, 2.0}, true);
    return std::make_unique<SharedImageSet>(MemImage::create(descriptor));
}

/// The panel over a one-frame 16 x 12 x 4 dataset in a laid-out display.
struct RegistrationPanelFixture
{
    RegistrationPanelFixture() : tools({16, 12, 4}, 1), dataSet(tools.load()), panel(nullptr, DisplayWidgetMultiAdapter(display), dataSet.image.get())
    {
        for (GUI::View* view : display.views())
            view->setVisibleData(DataList({dataSet.image.get()}));
        display.layout(QSize(800, 600));
    }

    std::vector<QWidget*> alignmentControls() const
    {
        return {panel.runDeformationButton(), panel.matrixButton(), panel.modelBox(), panel.runGlobalButton(), panel.moveButton()};
    }
    bool allEnabled(bool enabled) const
    {
        for (QWidget* control : alignmentControls())
            if (control->isEnabled() != enabled)
                return false;
        return true;
    }
    GUI::SliceViewDefaultEventHandler& axialHandler() { return *display.sliceView(0).eventHandler<GUI::SliceViewDefaultEventHandler>(); }

    TestSupport::ToolProject tools;
    DataSet& dataSet;
    GUI::RadiologyDisplay display;
    ImageRegistrationWidget panel;
};

}    // namespace

// The controls need one image of the same dimension on both sides: a 2D moving image against the 3D dataset
// disables all five.
TEST(ImageRegistrationWidget, ControlsFollowThePairsCompatibility)
{
    RegistrationPanelFixture f;
    auto volume = registrationVolume({16, 12, 4});
    auto slice = registrationVolume({16, 12, 1});
    f.panel.setMoving(volume.get(), nullptr);
    EXPECT_TRUE(f.allEnabled(true));
    f.panel.setMoving(slice.get(), nullptr);
    EXPECT_TRUE(f.allEnabled(false));
    f.panel.setMoving(nullptr, nullptr);
    EXPECT_TRUE(f.allEnabled(false));
}

// Manual alignment hands the moving set and its companion to the slice views, which then move both with a right
// drag; other images replace them, none clear them.
TEST(ImageRegistrationWidget, ManualAlignmentMovesTheListedImages)
{
    RegistrationPanelFixture f;
    auto moving = registrationVolume({16, 12, 4});
    auto labels = registrationVolume({16, 12, 4});
    f.panel.setMoving(moving.get(), labels.get());
    f.panel.moveButton()->setChecked(true);
    EXPECT_EQ(f.panel.moveButton()->text(), "Hold right click and move");
    EXPECT_EQ(f.axialHandler().manualRegistrationImages(), (std::vector<SharedImageSet*>{moving.get(), labels.get()}));

    ImageView2D& axial = f.display.sliceView(0);
    Eigen::Vector3d const from = axial.sliceView().worldAt({300, 200});
    Eigen::Vector3d const to = axial.sliceView().worldAt({340, 180});
    auto mouse = [&](GUI::MouseEvent::Type type, Eigen::Vector2d const& at) {
        GUI::MouseEvent event;
        event.type = type;
        event.button = type == GUI::MouseEvent::Move ? GUI::MouseEvent::NoButton : GUI::MouseEvent::RightButton;
        event.buttons = type == GUI::MouseEvent::Release ? GUI::MouseEvent::NoButton : GUI::MouseEvent::RightButton;
        event.position = at;
        axial.dispatchMouseEvent(event);
    };
    mouse(GUI::MouseEvent::Press, {300, 200});
    mouse(GUI::MouseEvent::Move, {340, 180});
    mouse(GUI::MouseEvent::Release, {340, 180});
    Eigen::Vector3d const moved = moving->matrix(0).topRightCorner<3, 1>();
    EXPECT_TRUE(moved.isApprox(to - from)) << moved.transpose();
    EXPECT_TRUE(labels->matrix(0).isApprox(moving->matrix(0)));

    auto other = registrationVolume({16, 12, 4});
    f.panel.setMoving(other.get(), nullptr);
    EXPECT_EQ(f.axialHandler().manualRegistrationImages(), (std::vector<SharedImageSet*>{other.get()}));
    f.panel.setMoving(nullptr, nullptr);
    EXPECT_TRUE(f.axialHandler().manualRegistrationImages().empty());
}

// What a global registration asks for, the "Affine" entry and the stored settings.
TEST(ImageRegistrationWidget, ModelsSettingsAndRequests)
{
    RegistrationPanelFixture f;
    auto moving = registrationVolume({16, 12, 4});
    f.panel.setMoving(moving.get(), nullptr);
    for (int model : {1, 0})
    {
        f.panel.modelBox()->setCurrentIndex(model);
        f.panel.runGlobalButton()->click();
        Properties const* root = f.panel.lastRegistrationSettings().subProperties("ImageRegistration");
        ASSERT_TRUE(root);
        int dim = 0;
        EXPECT_TRUE(root->subProperties("Linear")->subProperties("Optimizer")->param("dim", dim));
        EXPECT_EQ(dim, model == 1 ? 12 : 6);
        EXPECT_TRUE(root->subProperties("SimilarityMeasureFactory"));
    }

    f.panel.setAffineRegistrationEnabled(false);
    f.panel.setAffineRegistrationEnabled(false);
    EXPECT_EQ(f.panel.modelBox()->count(), 1);
    f.panel.setAffineRegistrationEnabled(true);
    EXPECT_EQ(f.panel.modelBox()->itemText(1), "Affine");

    Properties only;
    only.setParam("defMaxIterations", 42);
    f.panel.configure(&only);
    Properties stored;
    f.panel.configuration(&stored);
    int iterations = 0, levels = 0;
    stored.param("defMaxIterations", iterations);
    stored.param("defNumLevels", levels);
    EXPECT_EQ(iterations, 42);
    EXPECT_EQ(levels, 6) << "absent keys leave their boxes alone";
}

// Deformable registration leaves the warp on the moving set and gives the same to its companion; the reset takes
// both away.
TEST(ImageRegistrationWidget, DeformationReachesTheCompanionAndIsReset)
{
    RegistrationPanelFixture f;
    auto blob = [](double centreX) {
        auto volume = registrationVolume({16, 12, 4});
        auto* voxels = static_cast<std::int16_t*>(volume->mem(0)->data());
        for (int z = 0, i = 0; z < 4; ++z)
            for (int y = 0; y < 12; ++y)
                for (int x = 0; x < 16; ++x, ++i)
                    voxels[i] = std::abs(x - centreX) < 4 && std::abs(y - 6) < 4 ? 100 : 0;
        return volume;
    };
    auto* fixedVoxels = static_cast<std::int16_t*>(f.dataSet.image->mem(0)->data());
    auto const fixedBlob = blob(8);
    std::copy_n(static_cast<std::int16_t const*>(fixedBlob->mem(0)->data()), fixedBlob->mem(0)->elementCount(), fixedVoxels);
    auto moving = blob(9);
    auto labels = registrationVolume({16, 12, 4});
    f.panel.setMoving(moving.get(), labels.get());
    f.panel.iterationsBox()->setValue(10);
    f.panel.runDeformationButton()->click();
    ASSERT_TRUE(frameDeformation(*moving));
    EXPECT_EQ(frameDeformation(*labels), frameDeformation(*moving));

    f.panel.findChild<QPushButton*>("ButtonResetDeformation")->click();
    EXPECT_FALSE(frameDeformation(*moving));
    EXPECT_FALSE(frameDeformation(*labels));
}
