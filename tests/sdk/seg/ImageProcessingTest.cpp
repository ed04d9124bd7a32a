/*
 * Exercises the image helpers on tiny frames whose results can be worked out by hand. Flipping
 * works in place, so it is compared with an untouched twin built from the same values, while the
 * float conversion and the threshold return new images. For those, the descriptor is checked along
 * with the voxels, because stored values mean little without the matching shift, scale and
 * spacing.
 */
#include "sdk/seg/ImageProcessing.h"
#include "tests/sdk/seg/SegTestImages.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace Ombrelix;
using namespace Ombrelix::SegTest;

TEST(ImageProcessing, FlipMirrorsEveryAxisAndKeepsChannelsTogether)
{
    Eigen::Vector3i const dims(4, 3, 5);
    // 4 * 3 * 5 voxels with 2 channels give the values 0 to 119, each used once, so any misplaced
    // voxel or swapped channel shows.
    std::vector<std::int16_t> counting(std::size_t(dims.prod() * 2));
    std::iota(counting.begin(), counting.end(), std::int16_t(0));
    auto const original = frame<std::int16_t>(dims, counting, Eigen::Vector3d::Ones(), 2);
    for (auto axis : {ImageProcessing::Axis::X, ImageProcessing::Axis::Y, ImageProcessing::Axis::Z})
    {
        auto flipped = frame<std::int16_t>(dims, counting, Eigen::Vector3d::Ones(), 2);
        ImageProcessing::computeFlipped(*flipped, axis);
        // The axis enumerators double as vector indices, so X, Y and Z have to stay 0, 1 and 2.
        int const a = int(axis);
        for (int z = 0; z < dims.z(); ++z)
            for (int y = 0; y < dims.y(); ++y)
                for (int x = 0; x < dims.x(); ++x)
                {
                    Eigen::Vector3i mirrored(x, y, z);
                    // With 4 voxels along x, index 0 takes the value from 3 and 1 from 2; the
                    // middle row of the 3 along y stays where it is.
                    mirrored[a] = dims[a] - 1 - mirrored[a];
                    for (int c = 0; c < 2; ++c)
                        ASSERT_EQ(flipped->getValue(x, y, z, c), original->getValue(mirrored.x(), mirrored.y(), mirrored.z(), c))
                            << "axis " << a;
                }
    }
}

TEST(ImageProcessing, FlipOfASingleLayerChangesNothing)
{
    auto image = frame<std::uint8_t>({3, 1, 1}, {1, 2, 3});
    ImageProcessing::computeFlipped(*image, ImageProcessing::Axis::Y);
    EXPECT_EQ(values<std::uint8_t>(*image), (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(ImageProcessing, CreateFloatAppliesOrKeepsShiftAndScale)
{
    auto image = frame<std::int16_t>({2, 2, 1}, {0, 100, -50, 32767}, Eigen::Vector3d(0.5, 2, 1), 1);
    image->setShiftScale(1024, 2);

    auto applied = ImageProcessing::createFloat(*image, ImageProcessing::FloatNormalization::ApplyShiftScale);
    ASSERT_TRUE(applied);
    // The real value is stored / scale - shift: 100 / 2 - 1024 = -974. The descriptor must then
    // read shift 0 and scale 1, or the conversion would be applied a second time.
    EXPECT_EQ(values<float>(*applied), (std::vector<float>{-1024, -974, -1049, 32767.f / 2 - 1024}));
    EXPECT_EQ(applied->descriptor().shift(), 0);
    EXPECT_EQ(applied->descriptor().scale(), 1);
    EXPECT_EQ(applied->descriptor().spacing(), Eigen::Vector3d(0.5, 2, 1));

    auto kept = ImageProcessing::createFloat(*image, ImageProcessing::FloatNormalization::KeepStoredValues);
    ASSERT_TRUE(kept);
    EXPECT_EQ(values<float>(*kept), (std::vector<float>{0, 100, -50, 32767}));
    EXPECT_EQ(kept->descriptor().shift(), 1024);

    // A value outside the enumeration gives a null result.
    EXPECT_FALSE(ImageProcessing::createFloat(*image, ImageProcessing::FloatNormalization(7)));
}

TEST(ImageProcessing, ThresholdedKeepsTheValuesInTheRangeOfChannelZero)
{
    // The channels are interleaved, so channel 0 reads 0, 3, 3, 3, 0, 3. The first voxel's 3 in
    // channel 1 must not bring it into the range. Both bounds are inclusive, and voxels that pass
    // keep their value rather than becoming 1.
    auto labels = TestSupport::frame<std::uint8_t>({3, 2, 1}, {0, 3, 3, 7, 3, 9, 3, 1, 0, 3, 3, 3}, Eigen::Vector3d(0.5, 2, 1), 2);
    auto const thresholded = ImageProcessing::createThresholded(*labels, 3, 3);
    ASSERT_TRUE(thresholded);
    EXPECT_EQ(thresholded->channels(), 1);
    EXPECT_EQ(thresholded->descriptor().spacing(), Eigen::Vector3d(0.5, 2, 1));
    EXPECT_EQ(TestSupport::values<std::uint8_t>(*thresholded), (std::vector<std::uint8_t>{0, 3, 3, 3, 0, 3}));
}
