/*
 * Exercises cropping of a multi-frame set by a border given per axis and side. The voxels hold
 * their own linear index, so a value tells where it came from, and pixelToWorld tells whether it
 * stayed there. The crop is run in place and into a new set, set up through setters and through
 * Properties, and with borders or modes it must refuse without touching the input.
 */
#include "sdk/core/Properties.h"
#include "sdk/image/Mask.h"
#include "sdk/seg/BasicImageProcessing.h"
#include "tests/sdk/seg/SegTestImages.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace Ombrelix;
using namespace Ombrelix::SegTest;

namespace {

// Two equal frames whose voxels hold their linear index with x fastest. For 6 x 5 x 4 voxels, (1,
// 0, 2) holds 1 + 2 * 30 = 61. The name is there to show whether a crop carries it over.
std::unique_ptr<SharedImageSet> countingSet(Eigen::Vector3i const& dims, Eigen::Matrix4d const& matrix)
{
    std::vector<std::uint16_t> counting(std::size_t(dims.prod()));
    std::iota(counting.begin(), counting.end(), std::uint16_t(0));
    auto set = std::make_unique<SharedImageSet>();
    set->setName("scan");
    set->add(frame<std::uint16_t>(dims, counting, Eigen::Vector3d(0.5, 2, 3)), matrix);
    set->add(frame<std::uint16_t>(dims, counting, Eigen::Vector3d(0.5, 2, 3)), matrix);
    return set;
}

}    // namespace

// Every kept voxel keeps its value and its world position, in place and as a new set.
TEST(BasicImageProcessing, CropKeepsVoxelsAtTheirWorldPositions)
{
    Eigen::Vector3i const dims(6, 5, 4);
    Eigen::Vector3i const lower(1, 0, 2), upper(2, 1, 0);
    Eigen::Matrix4d const matrix = pose(0.4, Eigen::Vector3d(1, 2, 3), {7, -1, 3});
    for (bool createNew : {true, false})
    {
        // A second, untouched copy serves as reference, since the in-place run overwrites its
        // input.
        auto const original = countingSet(dims, matrix);
        auto input = countingSet(dims, matrix);
        // This mask has the size of the uncropped frame and would no longer fit the smaller one,
        // so the crop has to drop it.
        input->get(1)->setMask(std::make_shared<CroppingMask>(dims));
        BasicImageProcessing crop(input.get());
        // No mode is set, so the test also relies on cropping being the default.
        crop.setCropParams(lower, upper);
        crop.setCreateNew(createNew);
        crop.compute();
        ASSERT_EQ(crop.status(), Algorithm::Success);
        auto output = crop.takeOutput().extractFirstImage();
        ASSERT_EQ(bool(output), createNew);
        SharedImageSet const& result = createNew ? *output : *input;
        ASSERT_EQ(result.size(), 2);
        EXPECT_EQ(result.name(), "scan");
        EXPECT_FALSE(result.get(1)->mask());
        // 6 - 1 - 2 = 3, 5 - 0 - 1 = 4 and 4 - 2 - 0 = 2 voxels remain.
        Eigen::Vector3i const kept = dims - lower - upper;
        ASSERT_EQ(result.img(1)->dimensions(), kept);
        auto const& voxels = *result.mem(1)->typed<std::uint16_t>();
        for (int z = 0; z < kept.z(); ++z)
            for (int y = 0; y < kept.y(); ++y)
                for (int x = 0; x < kept.x(); ++x)
                {
                    Eigen::Vector3i const from = Eigen::Vector3i(x, y, z) + lower;
                    ASSERT_EQ(voxels.getValue(x, y, z), original->mem(1)->typed<std::uint16_t>()->getValue(from.x(), from.y(), from.z()));
                    // Removing lower borders renumbers the voxels, so the frame's geometry must
                    // make up for the shift; with a rotated matrix, the correction has to follow
                    // the turned axes.
                    ASSERT_LT((result.get(1)->pixelToWorld(Eigen::Vector3d(x, y, z)) -
                               original->get(1)->pixelToWorld(from.cast<double>())).norm(), 1e-9);
                }
    }
}

TEST(BasicImageProcessing, CropIsConfiguredThroughItsParameters)
{
    auto input = countingSet({4, 4, 1}, Eigen::Matrix4d::Identity());
    BasicImageProcessing crop(input.get());
    Properties parameters;
    parameters.setParam("mode", 6);
    parameters.setParam("createNew", false);
    parameters.setParam("cropLower", Eigen::Vector3i(1, 2, 0));
    parameters.setParam("cropUpper", Eigen::Vector3i(0, 1, 0));
    crop.configure(&parameters);
    crop.compute();
    ASSERT_EQ(crop.status(), Algorithm::Success);
    // Columns 1 to 3 of row 2 remain in the 4 x 4 image, and their indices start at 2 * 4 + 1 = 9.
    EXPECT_EQ(values<std::uint16_t>(*input->mem(0)), (std::vector<std::uint16_t>{9, 10, 11}));
}

TEST(BasicImageProcessing, RefusesBordersThatLeaveNothingAndUnknownModes)
{
    struct Case
    {
        int mode;
        Eigen::Vector3i lower, upper;
    };
    // The first two leave 4 - 2 - 2 = 0 columns and 1 - 0 - 1 = 0 slices, and the third has a
    // negative border. The last has no borders at all, so only its mode can be the reason for the
    // refusal.
    for (Case const& c : {Case{6, {2, 0, 0}, {2, 0, 0}}, Case{6, {0, 0, 0}, {0, 0, 1}}, Case{6, {-1, 0, 0}, {0, 0, 0}},
                          Case{3, {0, 0, 0}, {0, 0, 0}}})
    {
        auto input = countingSet({4, 4, 1}, Eigen::Matrix4d::Identity());
        BasicImageProcessing crop(input.get());
        crop.setMode(c.mode);
        crop.setCropParams(c.lower, c.upper);
        // Working in place gives the size check below its meaning: a refused crop must leave this
        // very set alone.
        crop.setCreateNew(false);
        crop.compute();
        EXPECT_EQ(crop.status(), Algorithm::InvalidInput);
        EXPECT_EQ(input->img(0)->dimensions(), Eigen::Vector3i(4, 4, 1));
    }
}
