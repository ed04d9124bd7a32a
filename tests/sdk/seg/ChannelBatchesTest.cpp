/*
 * Exercises running an operation over a set with many channels in batches of at most four and
 * joining the results. The callback either changes the batch it is given and returns null, or
 * returns a replacement set. Batched and unbatched results must agree, a set with few channels is
 * passed through whole, and results that do not fit together must leave the set as it was.
 */
#include "sdk/seg/BakeTransformationAlgorithm.h"
#include "sdk/seg/ChannelBatches.h"
#include "tests/sdk/seg/SegTestImages.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace Ombrelix;
using namespace Ombrelix::SegTest;

namespace {

/// Two frames of 3 x 2 voxels with `channels` channels counting up from `start`.
std::unique_ptr<SharedImageSet> counting(int channels, Eigen::Matrix4d const& matrix, float start = 0)
{
    auto set = std::make_unique<SharedImageSet>();
    for (int f = 0; f < 2; ++f)
    {
        // Six voxels per channel. The offset of 1000 keeps the frames apart, since ten channels
        // only count up to 59, so a mix-up of frames would change the values.
        std::vector<float> voxels(std::size_t(6 * channels));
        std::iota(voxels.begin(), voxels.end(), start + float(f * 1000));
        set->add(frame<float>({3, 2, 1}, voxels, Eigen::Vector3d::Ones(), channels), matrix);
    }
    return set;
}

}    // namespace

// A quarter-turn bake run in batches of at most 4 channels gives what a bake of all 10 channels at once gives.
TEST(ChannelBatches, BatchedBakeEqualsBakingAllChannelsAtOnce)
{
    Eigen::Matrix4d const matrix = pose(M_PI / 2, Eigen::Vector3d::UnitZ(), {1, 2, 3});
    auto whole = counting(10, matrix);
    BakeTransformationAlgorithm bakeAll(whole.get());
    bakeAll.setCreateNew(false);
    bakeAll.compute();
    ASSERT_EQ(bakeAll.status(), Algorithm::Success);

    auto batched = counting(10, matrix);
    std::vector<int> batchChannels;
    auto const outcome = AlgorithmUtils::executeBatchedChannels(*batched, [&](SharedImageSet& batch) {
        // Recorded to show how the channels were split, which the joined result no longer tells.
        batchChannels.push_back(batch.img(0)->channels());
        BakeTransformationAlgorithm bake(&batch);
        bake.setCreateNew(false);
        bake.compute();
        // Null says that the batch itself was changed and is to be used as the result.
        return std::unique_ptr<SharedImageSet>();
    });
    ASSERT_TRUE(outcome) << outcome.error();
    // Ten channels make two full batches and a remainder of two.
    EXPECT_EQ(batchChannels, (std::vector<int>{4, 4, 2}));
    for (int f = 0; f < 2; ++f)
    {
        EXPECT_EQ(batched->img(f)->descriptor(), whole->img(f)->descriptor());
        // Exact equality is fair here because both bakes start from the same matrix and size; the
        // channel count must not influence the geometry.
        EXPECT_EQ(batched->matrix(f), whole->matrix(f));
        EXPECT_EQ(values<float>(*batched->mem(f)), values<float>(*whole->mem(f)));
    }
}

// Three channels fit into one batch, so the callback gets the caller's own set and not a copy, as
// the address shows. The returned one-channel set then takes the place of the contents, while the
// set object stays the same.
TEST(ChannelBatches, FewChannelsGoWholeAndReplacementsAreTaken)
{
    auto set = counting(3, Eigen::Matrix4d::Identity());
    SharedImageSet* seen = nullptr;
    auto const outcome = AlgorithmUtils::executeBatchedChannels(*set, [&](SharedImageSet& batch) {
        seen = &batch;
        return counting(1, Eigen::Matrix4d::Identity(), 7);
    });
    ASSERT_TRUE(outcome);
    EXPECT_EQ(seen, set.get());
    EXPECT_EQ(set->img(0)->channels(), 1);
    EXPECT_EQ(values<float>(*set->mem(0))[0], 7);
}

TEST(ChannelBatches, BatchesThatNoLongerFitLeaveTheSetUnchanged)
{
    auto set = counting(6, Eigen::Matrix4d::Identity());
    auto const before = values<float>(*set->mem(1));
    int call = 0;
    auto const outcome = AlgorithmUtils::executeBatchedChannels(*set, [&](SharedImageSet&) {
        auto replacement = counting(1, Eigen::Matrix4d::Identity());
        // Six channels give two calls. The first returns two frames and the second, where the
        // counter is 1, only one, so the batches cannot be joined.
        if (call++ == 1)
            replacement->remove(1);
        return replacement;
    });
    EXPECT_FALSE(outcome);
    EXPECT_EQ(set->img(1)->channels(), 6);
    // The first batch had already succeeded, so this shows that nothing is written back until the
    // results are known to fit.
    EXPECT_EQ(values<float>(*set->mem(1)), before);
}
