/*
 * Checks how views are centred, scaled and oriented for an image, and how poses are interpolated.
 * Most tests build an InteractiveDisplay, disturb its handlers, call resetViews and read the
 * result back from the same handlers. Slice handler 0 belongs to the 2D image view and 1 to 3 to
 * the axial, coronal and sagittal views. Animations are counted for the whole process, so a test
 * that starts some also has to see them end.
 */
#include "tools/ViewUtils.h"
#include "sdk/image/Mask.h"
#include "sdk/image/Pose.h"
#include "sdk/qt/Animations.h"
#include "sdk/view/Animations.h"
#include "tests/tools/ViewTestFixtures.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace Ombrelix;
using TestSupport::imageOf;
using TestSupport::InteractiveDisplay;
using ViewUtils::ResetFlag;

namespace {

// Has no translation, so the first voxel stays at the origin and only the directions of the axes
// change.
Eigen::Matrix4d rotationAboutX(double degrees)
{
    Eigen::Affine3d transform(Eigen::AngleAxisd(degrees * M_PI / 180.0, Eigen::Vector3d::UnitX()));
    return transform.matrix();
}

}    // namespace

TEST(ViewUtils, CentreAndExtentFollowTheCroppingMaskOnlyWhenAsked)
{
    auto image = imageOf({10, 8, 6}, {0.5, 0.5, 2.0});
    SharedImage& frame = *image->get(0);
    auto mask = std::make_shared<CroppingMask>(Eigen::Vector3i(10, 8, 6));
    // The border counts the voxels cut off at the low and the high end of each axis, leaving 8 x 6
    // x 4 of 10 x 8 x 6.
    mask->setBorder({2, 0, 1}, {0, 2, 1});
    frame.setMask(mask);

    // Whole volume: voxel (4, 3, 2); cropped box x 2..9, y 0..5, z 1..4: voxel (5, 2, 2).
    EXPECT_TRUE(ViewUtils::center(frame, false).isApprox(Eigen::Vector3d(2.0, 1.5, 4.0)));
    EXPECT_TRUE(ViewUtils::center(frame, true).isApprox(Eigen::Vector3d(2.5, 1.0, 4.0)));
    // Extents count whole voxels: 10 * 0.5, 8 * 0.5 and 6 * 2 mm. The cropped box gives 8 * 0.5, 6
    // * 0.5 and 4 * 2 mm.
    EXPECT_TRUE(ViewUtils::extent3D(frame, false).isApprox(Eigen::Vector3d(5.0, 4.0, 12.0)));
    EXPECT_TRUE(ViewUtils::extent3D(frame, true).isApprox(Eigen::Vector3d(4.0, 3.0, 8.0)));
    // A coronal slice runs along x and z, hence 5 mm by 12 mm.
    EXPECT_TRUE(ViewUtils::extent2D(Slice(Slice::AnatomicalPlane::Coronal), frame, false).isApprox(Eigen::Vector2d(5.0, 12.0)));
}

// The number of slices decides: the 2D view takes only the single slice, the axial and volume
// views only the volume. An adapter around no view accepts neither.
TEST(ViewUtils, AcceptsDataByViewKindAndSliceCount)
{
    InteractiveDisplay volume(imageOf({8, 8, 4}));
    auto flat = imageOf({8, 8, 1});
    struct Case
    {
        char const* view;
        GUI::View* target;
        bool acceptsVolume;
        bool acceptsFlat;
    };
    for (Case const& c : {Case{"2D view", &volume.display.imageView2D(), false, true}, Case{"axial", &volume.display.sliceView(0), true, false},
                          Case{"volume view", &volume.display.volumeView(), true, false}, Case{"none", nullptr, false, false}})
    {
        EXPECT_EQ(ViewUtils::acceptsData(InteractiveViewAdapter(c.target), *volume.image), c.acceptsVolume) << c.view;
        EXPECT_EQ(ViewUtils::acceptsData(InteractiveViewAdapter(c.target), *flat), c.acceptsFlat) << c.view;
    }
}

TEST(ViewUtils, ResetFitsCentresAndOrientsTheSliceViewsAndTheCamera)
{
    // With 16 slices of 2 mm the extents are 64, 32 and 32 mm. In views of 400 x 300 pixels the
    // width decides the fit, as 64 / 400 = 0.16 exceeds 32 / 300, about 0.107. The margin raises
    // it to 0.176 mm per pixel.
    InteractiveDisplay shown(imageOf({64, 32, 16}, {1.0, 1.0, 2.0}));
    SharedImage const& frame = *shown.image->get(0);
    Interaction2D& axial = *shown.slices[1];
    // Zoom and camera rotation are disturbed first, so that the reset has something to undo.
    axial.setZoom(3.0);
    shown.volume->cameraNavigation().setRotation({0.3, 0.1, 0.0});
    ViewUtils::resetViews(DisplayWidgetMultiAdapter(shown.display), frame, 0x07, false);

    Eigen::Vector3d const centre = ViewUtils::center(frame, false);
    EXPECT_TRUE(axial.center().isApprox(centre));
    EXPECT_EQ(axial.zoom(), 1.0);
    // The largest footprint per pixel over the slice views, with a 10 % margin: 64 mm across 400 pixels in the
    // axial and coronal views.
    EXPECT_NEAR(axial.scale(), 1.1 * 64.0 / 400.0, 1e-9);
    EXPECT_TRUE(axial.slice().yAxis().isApprox(Slice(Slice::AnatomicalPlane::Axial).yAxis()));

    Eigen::Matrix4d const camera = shown.volume->matrix();
    // The camera matrix holds the position in its last column and the up direction in its second.
    // The camera ends 128 mm from the centre, twice the 64 mm extent, on the negative y side with
    // z pointing up.
    Eigen::Vector3d const position = camera.col(3).head<3>();
    Eigen::Vector3d const up = camera.col(1).head<3>();
    EXPECT_TRUE(position.isApprox(centre + Eigen::Vector3d(0.0, -2.0 * 64.0, 0.0)));
    EXPECT_TRUE(up.isApprox(Eigen::Vector3d(0.0, 0.0, 1.0)));
    EXPECT_TRUE(shown.volume->cameraNavigation().rotation().isZero()) << "setMatrix forgets what the user turned";
    EXPECT_TRUE(shown.volume->cameraNavigation().rotationCenter().isApprox(centre));
}

TEST(ViewUtils, WithoutCentreTheSliceCentreSnapsToTheNearestVoxel)
{
    InteractiveDisplay shown(imageOf({64, 64, 64}));
    Interaction2D& axial = *shown.slices[1];
    struct Case
    {
        double pixel;
        double snapped;
    };
    // Voxels are 1 mm and start at the origin, so positions equal voxel indices. Halves round away
    // from zero, in both directions, and -10.5 is snapped although it lies outside the volume.
    for (Case const& c : {Case{10.4, 10.0}, Case{10.5, 11.0}, Case{-10.5, -11.0}})
    {
        axial.setCenter({c.pixel, 0.0, 0.0});
        // Zoom to fit is the only flag, so the centre set above is kept apart from the snapping
        // and does not move to the middle of the volume.
        ViewUtils::resetViews(DisplayWidgetMultiAdapter(shown.display), *shown.image->get(0), ResetFlag::ZoomToFit, false);
        EXPECT_DOUBLE_EQ(axial.center().x(), c.snapped) << c.pixel;
    }
}

TEST(ViewUtils, VoxelGridAlignmentOnAnObliqueVolume)
{
    InteractiveDisplay shown(imageOf({32, 32, 32}, Eigen::Vector3d::Ones(), rotationAboutX(20.0)));
    SharedImage const& frame = *shown.image->get(0);
    Interaction2D& axial = *shown.slices[1];
    // The third column of the matrix is the direction in which the slices are stacked.
    Eigen::Vector3d const imageZ = frame.matrix().block<3, 1>(0, 2);

    ViewUtils::resetViews(DisplayWidgetMultiAdapter(shown.display), frame, 0x17, false);
    EXPECT_TRUE(axial.slice().normal().isApprox(Slice(Slice::AnatomicalPlane::Axial).normal())) << "standard plane";
    // This call differs from the one before only by the bit 0x08, which turns the view from the
    // standard plane onto the tilted voxel grid. The absolute value allows the normal to point
    // either way along the stack.
    ViewUtils::resetViews(DisplayWidgetMultiAdapter(shown.display), frame, 0x1F, false);
    EXPECT_NEAR(std::abs(axial.slice().normal().dot(imageZ)), 1.0, 1e-9) << "the voxel grid";
}

TEST(ViewUtils, TheTwoDViewShowsATiltedSliceInItsOwnPlane)
{
    InteractiveDisplay shown(imageOf({32, 24, 1}, Eigen::Vector3d(0.5, 0.5, 1.0), rotationAboutX(15.0)));
    SharedImage const& frame = *shown.image->get(0);
    Interaction2D& flat = *shown.slices[0];
    // The same flags leave the axial view of an oblique volume in its standard plane; the 2D view
    // follows the image even so.
    ViewUtils::resetViews(DisplayWidgetMultiAdapter(shown.display), frame, 0x17, false);
    EXPECT_NEAR(std::abs(flat.slice().normal().dot(frame.matrix().block<3, 1>(0, 2))), 1.0, 1e-9);
    // The whole slice fits: its extent in the view's plane is the image's, not the band a standard plane cuts.
    Eigen::Vector2d const extent = ViewUtils::extent2D(flat.slice(), frame, false);
    // 32 voxels of 0.5 mm make 16 mm, and 24 make 12 mm.
    EXPECT_NEAR(extent.x(), 16.0, 1e-9);
    EXPECT_NEAR(extent.y(), 12.0, 1e-9);
}

TEST(ViewUtils, ResetWithoutSizedSliceViewsUsesScaleOneAndAnimatesToTheSameEnd)
{
    InteractiveDisplay shown(imageOf({16, 16, 8}));
    // Without pixels there is nothing to divide the extent by, so the scale falls back to 1.
    shown.display.layout(QSize(0, 0));
    Interaction2D& axial = *shown.slices[1];
    ViewUtils::resetViews(DisplayWidgetMultiAdapter(shown.display), *shown.image->get(0), 0x1F, true);
    // One animation drives the whole reset, not one for each view.
    EXPECT_EQ(Animations::runningAnimations(), 1);
    // Cancelling jumps to the end instead of stopping midway: no event loop has run, yet the scale
    // and centre checked next are final.
    Animations::cancelAllAnimations();
    EXPECT_EQ(Animations::runningAnimations(), 0);
    EXPECT_EQ(axial.scale(), 1.0);
    EXPECT_TRUE(axial.center().isApprox(ViewUtils::center(*shown.image->get(0), false)));

    Animations::enableAnimations(false);
    // Moved away from the centre reached above, otherwise the last check would pass even if this
    // reset did nothing.
    axial.setCenter({3.0, 3.0, 3.0});
    ViewUtils::resetViews(DisplayWidgetMultiAdapter(shown.display), *shown.image->get(0), 0x1F, true);
    EXPECT_EQ(Animations::runningAnimations(), 0) << "switched off: the reset happens at once";
    EXPECT_TRUE(axial.center().isApprox(ViewUtils::center(*shown.image->get(0), false)));
    // The switch applies to the whole process, and later tests count running animations.
    Animations::enableAnimations(true);
}

TEST(ViewUtils, ADisplayGoingAwayMidResetEndsItsAnimationsWithoutAnotherStep)
{
    // Held by pointer so that it can be destroyed in the middle of its reset.
    auto doomed = std::make_unique<InteractiveDisplay>(imageOf({16, 16, 8}));
    InteractiveDisplay survivor(imageOf({16, 16, 8}));
    int stepsAfterDeath = 0;
    bool dead = false;
    ViewUtils::resetViews(DisplayWidgetMultiAdapter(doomed->display), *doomed->image->get(0), 0x1F, true);
    // A second animation of the same display records whether anything steps it once the display is gone.
    Animations::runAnimation(std::make_shared<Animations::Animation>([&](double) { stepsAfterDeath += dead ? 1 : 0; }, 10000.0),
                             {&doomed->display, "recorder"});
    ViewUtils::resetViews(DisplayWidgetMultiAdapter(survivor.display), *survivor.image->get(0), 0x1F, true);
    // Two resets and the recorder. The recorder has a name of its own and runs beside the reset of
    // the same display.
    ASSERT_EQ(Animations::runningAnimations(), 3);

    doomed.reset();
    // Set only after the display is gone, so a step taken during its destruction would not be
    // counted.
    dead = true;
    EXPECT_EQ(Animations::runningAnimations(), 1) << "only the other display's reset plays on";
    QElapsedTimer clock;
    clock.start();
    // Animations advance only while events are processed. The limit of five seconds turns a stuck
    // animation into a failed check below instead of an endless loop.
    while (Animations::runningAnimations() > 0 && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(stepsAfterDeath, 0);
    EXPECT_EQ(Animations::runningAnimations(), 0);
    // Here the height decides, since 16 mm over 300 pixels is more than over 400, giving about
    // 0.0587 mm per pixel.
    EXPECT_NEAR(survivor.slices[1]->scale(), 1.1 * 16.0 / 300.0, 1e-9) << "the survivor's reset played to its end";
}

TEST(ViewUtils, CentreAtIntersectionMovesTheSliceViewsThroughTheirCommonPoint)
{
    InteractiveDisplay shown(imageOf({16, 16, 8}));
    // Starts at 1 to skip the 2D view. All three planes pass through (4, 5, 6), so that is the one
    // point they share, and the axial centre is expected to stay there.
    for (int i = 1; i <= 3; ++i)
        shown.slices[std::size_t(i)]->setCenter({4.0, 5.0, 6.0});
    ViewUtils::center2DViewsAtIntersection(DisplayWidgetMultiAdapter(shown.display));
    EXPECT_TRUE(shown.slices[1]->center().isApprox(Eigen::Vector3d(4.0, 5.0, 6.0)));
    // An adapter without a display has no views to intersect, and the call must simply return.
    ViewUtils::center2DViewsAtIntersection(DisplayWidgetMultiAdapter());
}

TEST(Pose, InterpolatesRotationOnTheShortestArcAndPositionOnTheLine)
{
    Eigen::Matrix4d from = Eigen::Matrix4d::Identity();
    Eigen::Matrix4d to = rotationAboutX(90.0);
    to.block<3, 1>(0, 3) = Eigen::Vector3d(10.0, 0.0, 0.0);
    EXPECT_TRUE(Pose::interpolate(from, to, 0.0).isApprox(from));
    EXPECT_TRUE(Pose::interpolate(from, to, 1.0).isApprox(to));
    // Averaging the matrices entry by entry would give 0.5 for sine and cosine, which is no
    // rotation. Halfway on the arc both are about 0.707, while the position is the plain mean, 5
    // of 10.
    Eigen::Matrix4d half = rotationAboutX(45.0);
    half.block<3, 1>(0, 3) = Eigen::Vector3d(5.0, 0.0, 0.0);
    EXPECT_TRUE(Pose::interpolate(from, to, 0.5).isApprox(half));
}
