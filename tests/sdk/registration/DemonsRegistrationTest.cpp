/*
 * Registers synthetic balls whose motion is known and checks the deformation that
 * DemonsRegistration attaches to the moving frame. Accuracy is judged in two ways: by the overlap
 * of the warped moving labels with the fixed ones, and by where the field sends the ball's centre.
 * Further tests cover the early end of a level, starting from a deformation already attached,
 * cancelling, and pairs that are refused. Since the result lives in the moving set, a second run
 * on the same pair continues from the first.
 */
#include "sdk/core/Progress.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/registration/BakeDeformationAlgorithm.h"
#include "sdk/registration/DemonsRegistration.h"
#include "sdk/registration/GlDenseDeformation.h"
#include "tests/support/BlobPhantoms.h"
#include "tests/support/CancellingProgress.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <limits>

namespace Ombrelix {
namespace {

using TestSupport::ballImage;
using TestSupport::ballLabels;
using TestSupport::CancellingProgress;
using TestSupport::dice;

// The registration sees only the two images; the labels describe the same balls and serve to
// measure the overlap.
struct Pair
{
    SharedImageSet fixed;
    SharedImageSet moving;
    std::unique_ptr<TypedImage<std::uint8_t>> fixedLabels;
    std::unique_ptr<TypedImage<std::uint8_t>> movingLabels;
};

/// A ball that moved by `shift` voxels and grew from `radius` to `radius + growth`.
std::unique_ptr<Pair> movedBall(Eigen::Vector3i const& dims, Eigen::Vector3d const& shift, double radius, double growth)
{
    auto pair = std::make_unique<Pair>();
    // The two centres lie half a shift to either side of the image's middle, which keeps both
    // balls away from the border: 64 voxels and a shift of 4 give x = 29.5 for moving and 33.5 for
    // fixed.
    Eigen::Vector3d centre = (dims.cast<double>() - Eigen::Vector3d::Ones()) / 2 - shift / 2;
    if (dims.z() == 1)
        centre.z() = 0;
    pair->moving.add(ballImage(dims, centre, radius));
    pair->fixed.add(ballImage(dims, centre + shift, radius + growth));
    pair->movingLabels = ballLabels(dims, centre, radius);
    pair->fixedLabels = ballLabels(dims, centre + shift, radius + growth);
    return pair;
}

// Works on clones of the labels and of the field, so the pair stays as it is and can be measured
// again after another run. The moving frame must already carry a deformation.
std::unique_ptr<TypedImage<std::uint8_t>> warpedMovingLabels(Pair const& pair)
{
    SharedImageSet labels;
    labels.add(std::unique_ptr<MemImage>(pair.movingLabels->clone()));
    setFrameDeformation(labels, frameDeformation(pair.moving)->clone());
    BakeDeformationAlgorithm bake(&labels);
    bake.setNearestInterpolation(true);
    bake.compute();
    auto output = bake.takeOutput().extractFirstImage();
    // The baked image belongs to a set that ends with this function, so the caller receives a
    // clone. The cast relies on baking keeping the labels' 8-bit type.
    return std::unique_ptr<TypedImage<std::uint8_t>>(static_cast<TypedImage<std::uint8_t>*>(output->mem()->clone().release()));
}

TEST(DemonsRegistration, AlignsAMovedAndGrownBallIn2DAnd3D)
{
    struct Case
    {
        char const* name;
        Eigen::Vector3i dims;
        Eigen::Vector3d shift;
    };
    for (Case const& c : {Case{"2D", {64, 64, 1}, {4, -3, 0}}, Case{"3D", {40, 40, 40}, {3, 2, -2}}})
    {
        SCOPED_TRACE(c.name);
        auto pair = movedBall(c.dims, c.shift, 8, 1.5);
        // Guards the test itself: if the balls overlapped well from the start, reaching 0.9 below
        // would prove little.
        ASSERT_LT(dice(*pair->movingLabels, *pair->fixedLabels), 0.8);
        DemonsRegistration demons(&pair->fixed, &pair->moving);
        demons.maxIterations = 60;
        demons.compute();
        ASSERT_EQ(demons.status(), Algorithm::Success);
        ASSERT_TRUE(frameDeformation(pair->moving));
        EXPECT_GE(dice(*warpedMovingLabels(*pair), *pair->fixedLabels), 0.9);

        // The ball's centre follows the forward map to the fixed ball's centre.
        Eigen::Vector3d const from = TestSupport::centroid(*pair->movingLabels);
        Eigen::Vector3d const to = frameDeformation(pair->moving)->transformPoint(from);
        EXPECT_LT((to - TestSupport::centroid(*pair->fixedLabels)).norm(), 1.0);
    }
}

TEST(DemonsRegistration, DisplacesInWorldSpaceOnTurnedAndForeignGrids)
{
    // The fixed frame lies on axes turned a quarter turn about z; the moving frame on the same grid, or on a grid of
    // 2 mm voxels with unturned axes. The ball (8 mm) moved 3 mm along world x, across the fixed frame's y axis.
    Eigen::Matrix4d turned = Eigen::Matrix4d::Identity();
    turned.topLeftCorner<3, 3>() = Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    turned.topRightCorner<3, 1>() = Eigen::Vector3d(30, -10, 5);
    Eigen::Vector3i const dims(40, 40, 40);
    SharedImageSet fixed;
    Eigen::Vector3d const fixedCentre(19.5, 19.5, 19.5);
    fixed.add(ballImage(dims, fixedCentre, 8), turned);
    Eigen::Vector3d const to = fixed.get()->pixelToWorld(fixedCentre);
    Eigen::Vector3d const from = to - Eigen::Vector3d(3, 0, 0);

    Eigen::Matrix4d coarse = Eigen::Matrix4d::Identity();
    // Places the 2 mm grid so that `to` falls on its voxel (12, 12, 12).
    coarse.topRightCorner<3, 1>() = to - Eigen::Vector3d(24, 24, 24);
    for (bool const sameGrid : {true, false})
    {
        SCOPED_TRACE(sameGrid ? "same grid" : "2 mm grid");
        SharedImageSet moving;
        if (sameGrid)
            moving.add(ballImage(dims, fixed.get()->worldToPixel(from), 8), turned);
        else
        {
            // Converts millimetres to voxels: `from` lies 3 mm before `to` in x, so its voxel is
            // ((24 - 3) / 2, 12, 12) = (10.5, 12, 12), and a radius of 4 voxels is again 8 mm.
            auto image = ballImage({24, 24, 24}, (from - coarse.topRightCorner<3, 1>()) / 2, 4);
            image->setSpacing({2, 2, 2}, true);
            moving.add(std::move(image), coarse);
        }
        DemonsRegistration demons(&fixed, &moving);
        demons.maxIterations = 60;
        demons.compute();
        ASSERT_EQ(demons.status(), Algorithm::Success);
        auto const warp = frameDeformation(moving);
        ASSERT_TRUE(warp);
        EXPECT_LT((warp->transformPoint(from) - to).norm(), 1.0);
        // The field itself points backward, from the fixed position to the moving one, so it
        // should be near (-3, 0, 0) here, while transformPoint above goes forward.
        EXPECT_LT((warp->displacement(to) - (from - to)).norm(), 1.0);
    }
}

TEST(DemonsRegistration, StopsALevelOnceItsMetricNoLongerImproves)
{
    // Nothing to register: every level ends after a few iterations instead of 50, and the field stays zero.
    auto pair = movedBall({48, 48, 1}, {0, 0, 0}, 8, 0);
    // With this limit the progress object never cancels and just counts the updates.
    CancellingProgress progress(std::numeric_limits<int>::max());
    DemonsRegistration demons(&pair->fixed, &pair->moving);
    demons.setProgress(&progress);
    demons.compute();
    ASSERT_EQ(demons.status(), Algorithm::Success);
    // The sum over all levels stays below what a single level could use up.
    EXPECT_LT(progress.updates, 50);
    EXPECT_GT(progress.lastStep, 100) << "the finest level ran";
    EXPECT_LT(frameDeformation(pair->moving)->displacement(Eigen::Vector3d(24, 24, 0)).norm(), 1e-6);
}

TEST(DemonsRegistration, StartsFromTheAttachedDeformation)
{
    auto pair = movedBall({48, 48, 1}, {5, 0, 0}, 8, 0);
    DemonsRegistration first(&pair->fixed, &pair->moving);
    first.compute();
    double const firstDice = dice(*warpedMovingLabels(*pair), *pair->fixedLabels);

    // No iterations: the result is the attached field (up to the pyramid's smoothing), not a zero field.
    DemonsRegistration idle(&pair->fixed, &pair->moving);
    idle.maxIterations = 0;
    idle.compute();
    ASSERT_EQ(idle.status(), Algorithm::Success);
    EXPECT_NEAR(dice(*warpedMovingLabels(*pair), *pair->fixedLabels), firstDice, 0.05);
    // Rules out that both runs agree because neither moved anything: two discs of radius 8 set 5
    // apart overlap with a dice of only about 0.61.
    EXPECT_GT(firstDice, 0.9);
}

TEST(DemonsRegistration, CancellingStopsTheIterationsAndKeepsTheFieldReached)
{
    auto pair = movedBall({48, 48, 1}, {4, 0, 0}, 8, 0);
    CancellingProgress progress(5);
    DemonsRegistration demons(&pair->fixed, &pair->moving);
    demons.setProgress(&progress);
    demons.compute();
    EXPECT_EQ(demons.status(), Algorithm::Success);
    // Leaves room for one step beyond the limit of 5. Cancelling counts as success here, and the
    // field reached so far is attached.
    EXPECT_LE(progress.lastStep, 6);
    ASSERT_TRUE(frameDeformation(pair->moving));
    // Even after so few steps the attached field has the full image grid, not that of a coarser
    // pyramid level.
    EXPECT_EQ(frameDeformation(pair->moving)->displacementField().descriptor().dimensions(), Eigen::Vector3i(48, 48, 1));
}

TEST(DemonsRegistration, RefusesFramesThatCannotBePaired)
{
    SharedImageSet flat, volume, empty;
    flat.add(ballImage({16, 16, 1}, {8, 8, 0}, 4));
    volume.add(ballImage({16, 16, 16}, {8, 8, 8}, 4));
    for (auto [fixed, moving] : {std::pair{&flat, &volume}, std::pair{&flat, &empty}})
    {
        DemonsRegistration demons(fixed, moving);
        demons.compute();
        EXPECT_EQ(demons.status(), Algorithm::InvalidInput);
        // A refused pair must not leave even a zero field on the moving frame.
        EXPECT_FALSE(frameDeformation(*moving));
    }
}

}    // namespace
}    // namespace Ombrelix
