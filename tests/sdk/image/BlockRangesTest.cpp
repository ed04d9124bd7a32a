/*
 * Checks the per-block value ranges of an image against answers computed directly from its voxels.
 * A BlockRanges object is built once from an image and does not notice later writes, so after
 * changing voxels the tests call update() with the edited box and then query it. The queries cover
 * the overall stored range, the maxima used for sampling, which also reach into neighbouring
 * blocks, and the box of blocks holding anything other than a given value. Sizes that leave
 * partial blocks, regions beyond the frame and empty frames are included.
 */
#include "sdk/image/BlockRanges.h"
#include "sdk/image/MemImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>

namespace Ombrelix {
namespace {

/// The sampling maxima straight from the voxels: per block, the largest original value of the voxels of that block
/// and of the blocks one further along each axis.
std::vector<float> samplingMaximaOfVoxels(TypedImage<std::int16_t> const& image)
{
    int constexpr size = BlockRanges::size;
    Eigen::Vector3i const dims = image.dimensions();
    // Rounds up so that a partial block counts: with blocks of 8, dimensions of 21, 19 and 13 give
    // 3 x 3 x 2 blocks.
    Eigen::Vector3i const blocks = (dims.array() + size - 1) / size;
    std::vector<float> maxima;
    for (int bz = 0; bz < blocks.z(); ++bz)
        for (int by = 0; by < blocks.y(); ++by)
            for (int bx = 0; bx < blocks.x(); ++bx)
            {
                // Starts below any value, since a block's original values may all be negative.
                double largest = -std::numeric_limits<double>::infinity();
                // Spans two blocks along each axis, cut off at the frame: along 21 voxels, block 0
                // covers 0 to 15 and block 2 only 16 to 20.
                for (int z = bz * size; z < std::min((bz + 2) * size, dims.z()); ++z)
                    for (int y = by * size; y < std::min((by + 2) * size, dims.y()); ++y)
                        for (int x = bx * size; x < std::min((bx + 2) * size, dims.x()); ++x)
                            for (int c = 0; c < image.channels(); ++c)
                                largest = std::max(largest, image.descriptor().storageToOriginal(image[image.index(x, y, z, c)]));
                // Appended with x running fastest, the order in which samplingMaxima() has to list
                // the blocks for the vectors to compare equal.
                maxima.push_back(float(largest));
            }
    return maxima;
}

TEST(BlockRanges, PartialUpdatesAgreeWithTheVoxelsAfterEditsAcrossBlockBorders)
{
    struct Case
    {
        char const* name;
        Eigen::Vector3i dims;
        int channels;
        double scale;    // negative: stored and original values in reverse order
    };
    // Sizes that are not multiples of the block size, so that the last blocks are partial.
    Case const cases[] = {{"volume", {21, 19, 13}, 1, 1.0}, {"two channels, reversed scale", {17, 9, 10}, 2, -0.5}, {"one slice", {30, 12, 1}, 1, 2.0}};
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        TypedImage<std::int16_t> image(ImageDescriptor(PixelType::Short, c.dims, c.channels));
        // With a negative scale the largest original value comes from the smallest stored one, so
        // taking a block's stored maximum would give the wrong answer.
        image.setShiftScale(3.0, c.scale);
        // A fixed seed makes a failure repeatable.
        std::mt19937 random(5);
        // Stays within -100 to 100, so that edits of 500 and more in size become new extremes.
        std::uniform_int_distribution<int> value(-100, 100);
        for (std::size_t i = 0; i < image.elementCount(); ++i)
            image[i] = std::int16_t(value(random));
        BlockRanges ranges(image);
        ASSERT_EQ(ranges.samplingMaxima(image.descriptor(), ranges.allBlocks()), samplingMaximaOfVoxels(image));

        Eigen::Vector3i const last = c.dims - Eigen::Vector3i::Ones();
        struct Edit
        {
            // Both corners are included, as the loops below with their <= show.
            Eigen::AlignedBox3i box;
            std::int16_t value;
        };
        // Raised above and lowered below everything else, on both sides of block borders, at the frame's far edges,
        // then the raised voxels lowered again so that a block's maximum falls.
        Edit const edits[] = {
            {{Eigen::Vector3i(7, 7, 0), Eigen::Vector3i(8, 8, 0)}, 1000},
            {{Eigen::Vector3i(8, 0, 0), Eigen::Vector3i(8, last.y(), last.z())}, -1000},
            {{last, last}, 2000},
            {{Eigen::Vector3i(0, 7, 7).cwiseMin(last), Eigen::Vector3i(15, 8, 8).cwiseMin(last)}, 500},
            {{Eigen::Vector3i(7, 7, 0), Eigen::Vector3i(8, 8, 0)}, -500},
            {{last, last}, -2000},
            {{Eigen::Vector3i(0, 0, 0), last}, 7},
        };
        for (Edit const& edit : edits)
        {
            // Writes the last channel only; in the case with two channels the first keeps its
            // random values, and the range has to take in both.
            for (int z = edit.box.min().z(); z <= edit.box.max().z(); ++z)
                for (int y = edit.box.min().y(); y <= edit.box.max().y(); ++y)
                    for (int x = edit.box.min().x(); x <= edit.box.max().x(); ++x)
                        image[image.index(x, y, z, c.channels - 1)] = edit.value;
            // Reports the blocks that were read again, as a box of block indices.
            Eigen::AlignedBox3i const read = ranges.update(image, edit.box);
            // Integer division turns voxels into blocks: 7 / 8 = 0 and 8 / 8 = 1, so the first
            // edit touches two blocks along x and along y.
            EXPECT_EQ(read.min(), edit.box.min() / BlockRanges::size);
            EXPECT_EQ(read.max(), edit.box.max() / BlockRanges::size);
            // Built anew from the whole image as the reference. An update that only widened the
            // old range would disagree once the raised voxels are lowered again.
            BlockRanges const fresh(image);
            EXPECT_EQ(ranges.storedRange(), fresh.storedRange());
            EXPECT_EQ(ranges.samplingMaxima(image.descriptor(), ranges.allBlocks()), samplingMaximaOfVoxels(image));
        }
    }
}

TEST(BlockRanges, RegionsOutsideTheFrameAreClippedAndEmptyFramesHaveNoBlocks)
{
    // Ten voxels along an axis make two blocks, the second holding only voxels 8 and 9.
    TypedImage<std::uint8_t> image(Eigen::Vector3i(10, 10, 10));
    image.fill(1);
    BlockRanges ranges(image);
    image[image.index(9, 9, 9)] = 200;
    // The region runs to 40 but is cut to voxel 9, leaving just block (1, 1, 1).
    Eigen::AlignedBox3i const read = ranges.update(image, {Eigen::Vector3i(9, 9, 9), Eigen::Vector3i(40, 40, 40)});
    EXPECT_EQ(read.min(), Eigen::Vector3i(1, 1, 1));
    EXPECT_EQ(read.max(), Eigen::Vector3i(1, 1, 1));
    EXPECT_EQ(ranges.storedRange(), std::make_pair(1.0, 200.0));
    // Starts at x = 20, past the last voxel, so nothing is left after clipping and no block is
    // read.
    EXPECT_TRUE(ranges.update(image, {Eigen::Vector3i(20, 0, 0), Eigen::Vector3i(30, 5, 5)}).isEmpty());
    // The blocks whose maxima reach into block (1, 1, 1): itself and those one lower along each axis.
    Eigen::AlignedBox3i const depending = ranges.samplingMaximaDependingOn(read);
    EXPECT_EQ(depending.min(), Eigen::Vector3i(0, 0, 0));
    EXPECT_EQ(depending.max(), Eigen::Vector3i(1, 1, 1));
    // Each of the eight blocks has block (1, 1, 1) within its reach of one further block, so they
    // share the maximum of 200.
    EXPECT_EQ(ranges.samplingMaxima(image.descriptor(), depending), std::vector<float>(8, 200.0f));

    TypedImage<std::uint8_t> empty(Eigen::Vector3i(0, 0, 1));
    BlockRanges none(empty);
    EXPECT_TRUE(none.allBlocks().isEmpty());
    // An empty frame reports zeros, not the infinities a search over no voxels would leave.
    EXPECT_EQ(none.storedRange(), std::make_pair(0.0, 0.0));
    EXPECT_TRUE(none.update(empty, {Eigen::Vector3i::Zero(), Eigen::Vector3i::Zero()}).isEmpty());
}

TEST(BlockRanges, VoxelsOtherThanAValueFollowEditsToTheirBlocks)
{
    // Makes 3 x 2 x 2 blocks, with the last one along each axis cut short.
    TypedImage<std::uint8_t> image(Eigen::Vector3i(20, 12, 9));
    image.fill(0);
    BlockRanges ranges(image);
    EXPECT_TRUE(ranges.voxelsOtherThan(0.0).isEmpty());
    // Lies in block (1, 0, 1), since 9 / 8 = 1, 3 / 8 = 0 and 8 / 8 = 1.
    image[image.index(9, 3, 8)] = 2;
    ranges.update(image, {Eigen::Vector3i(9, 3, 8), Eigen::Vector3i(9, 3, 8)});
    Eigen::AlignedBox3i const one = ranges.voxelsOtherThan(0.0);
    // The block of the voxel, clipped to the frame.
    EXPECT_EQ(one.min(), Eigen::Vector3i(8, 0, 8));
    EXPECT_EQ(one.max(), Eigen::Vector3i(15, 7, 8));
    image[image.index(19, 11, 0)] = 1;
    ranges.update(image, {Eigen::Vector3i(19, 11, 0), Eigen::Vector3i(19, 11, 0)});
    // The second voxel is in block (2, 1, 0), which starts at (16, 8, 0). The result is one box
    // around both blocks, so its minimum is (8, 0, 0), although blocks in between hold only zeros.
    EXPECT_EQ(ranges.voxelsOtherThan(0.0).min(), Eigen::Vector3i(8, 0, 0));
    EXPECT_EQ(ranges.voxelsOtherThan(0.0).max(), Eigen::Vector3i(19, 11, 8));
    // Every block holds other values than 2.
    EXPECT_EQ(ranges.voxelsOtherThan(2.0).max(), Eigen::Vector3i(19, 11, 8));
    image.fill(0);
    // The fill changed every voxel, so the whole frame must be passed before the earlier blocks
    // drop out.
    ranges.update(image, {Eigen::Vector3i::Zero(), Eigen::Vector3i(19, 11, 8)});
    EXPECT_TRUE(ranges.voxelsOtherThan(0.0).isEmpty());
}

}    // namespace
}    // namespace Ombrelix
