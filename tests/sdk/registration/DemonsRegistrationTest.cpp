#include "sdk/core/Progress.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/registration/BakeDeformationAlgorithm.h"
#include "sdk/registration/DemonsRegistration.h"
#include "sdk/registration/GlDenseDeformation.h"
#include "tests/support/BlobPhantoms.h"

#include <gtest/gtest.h>

namespace Ombrelix {
namespace {

using TestSupport::ballImage;
using TestSupport::ballLabels;
using TestSupport::dice;

/// Cancels its task once it has reached a given step.
class CancellingProgress : public Progress
{
public:
    explicit CancellingProgress(int cancelAt) : m_cancelAt(cancelAt) {}
    int lastStep = 0;

protected:
    void onTaskAdded(Task*) override {}
    void onTaskUpdated(Task const* task) override
    {
        lastStep = task->currentStep();
        if (task->currentStep() >= m_cancelAt)
            const_cast<Task*>(task)->setWasCanceled(true);
    }
    bool onTaskRequestsThreadSafety(Task const*) override { return false; }
    void onTaskRemoved(Task const*) override {}

private:
    int m_cancelAt;
};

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
    Eigen::Vector3d centre = (dims.cast<double>() - Eigen::Vector3d::Ones()) / 2 - shift / 2;
    if (dims.z() == 1)
        centre.z() = 0;
    pair->moving.add(ballImage(dims, centre, radius));
    pair->fixed.add(ballImage(dims, centre + shift, radius + growth));
    pair->movingLabels = ballLabels(dims, centre, radius);
    pair->fixedLabels = ballLabels(dims, centre + shift, radius + growth);
    return pair;
}

std::unique_ptr<TypedImage<std::uint8_t>> warpedMovingLabels(Pair const& pair)
{
    SharedImageSet labels;
    labels.add(std::unique_ptr<MemImage>(pair.movingLabels->clone()));
    setFrameDeformation(labels, frameDeformation(pair.moving)->clone());
    BakeDeformationAlgorithm bake(&labels);
    bake.setNearestInterpolation(true);
    bake.compute();
    auto output = bake.takeOutput().extractFirstImage();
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
    EXPECT_LE(progress.lastStep, 6);
    ASSERT_TRUE(frameDeformation(pair->moving));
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
        EXPECT_FALSE(frameDeformation(*moving));
    }
}

}    // namespace
}    // namespace Ombrelix
