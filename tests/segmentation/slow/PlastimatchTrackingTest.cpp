/*
 * Follows a moving ball through an image series with the tracking propagation and demands a Dice
 * overlap of at least 0.9 with the truth in each frame after the first. Frame 0 is drawn by hand
 * and is what the tracking starts from. The disc case also sends the images and the true first
 * mask to a Python script and compares with the masks it returns, so it is skipped where
 * plastimatch is missing.
 */
#include "tests/segmentation/MovingBall.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <cstring>

namespace Ombrelix {
namespace {

using TestSupport::MovingBall;

// A failed ASSERT leaves this helper alone, so the caller still goes on to its overlap checks.
void track(MovingBall& scene)
{
    scene.drawByHand(0);
    auto propagation = scene.algorithm(0);
    propagation->algorithm = DataSetPropagationAlgorithm::PropagationAlgorithm::Tracking;
    propagation->compute();
    ASSERT_EQ(propagation->status(), 0);
}

TEST(PlastimatchTracking, ADiscOver20FramesAgreesWithPlastimatchDemonsAndTheTruth)
{
    if (!TestSupport::hasProgram("plastimatch"))
        GTEST_SKIP() << "plastimatch is not installed";
    int const frames = 20, size = 128;
    MovingBall scene({size, size, 1}, frames, 1.0, 0.3);
    // One byte stream: the 20 images in order, then the mask of frame 0.
    QByteArray input;
    for (int f = 0; f < frames; ++f)
        input.append(static_cast<char const*>(scene.dataSet->image->mem(f)->data()), int(scene.dataSet->image->mem(f)->byteSize()));
    input.append(reinterpret_cast<char const*>(scene.truth[0]->pointer()), int(scene.truth[0]->elementCount()));
    track(scene);

    auto const reference = TestSupport::runProcess("/usr/bin/python3", {TestSupport::sourceDir() + "/tests/segmentation/slow/plastimatch_tracking.py", QString::number(frames),
                                                                         QString::number(size), QString::number(size)},
                                                   input, 600000);
    ASSERT_EQ(reference.exitCode, 0) << reference.output;
    ASSERT_EQ(reference.output.size(), std::size_t((frames - 1) * size * size));
    for (int f = 1; f < frames; ++f)
    {
        auto theirs = TestSupport::frame<std::uint8_t>({size, size, 1});
        // The reply holds no frame 0, so frame f starts at (f - 1) * 16384 and the whole reply is
        // 19 * 16384 = 311296 bytes.
        std::memcpy(theirs->pointer(), reference.output.data() + std::size_t(f - 1) * std::size_t(size * size), std::size_t(size * size));
        EXPECT_GE(TestSupport::dice(scene.labelFrame(f), *scene.truth[std::size_t(f)]), 0.9) << "frame " << f;
        EXPECT_GE(TestSupport::dice(scene.labelFrame(f), *theirs), 0.9) << "frame " << f;
    }
}

TEST(PlastimatchTracking, ASphereOver10FramesFollowsTheTruth)
{
    MovingBall scene({64, 64, 64}, 10, 1.0, 0.3);
    track(scene);
    for (int f = 1; f < 10; ++f)
        EXPECT_GE(TestSupport::dice(scene.labelFrame(f), *scene.truth[std::size_t(f)]), 0.9) << "frame " << f;
}

}    // namespace
}    // namespace Ombrelix
