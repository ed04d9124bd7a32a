/*
 * Checks the smallest and largest radius that ViewUtils derives from an image's size and voxel
 * spacing.
 */
#include "widgets/ImageUtils.h"

#include "sdk/image/MemImage.h"

#include <gtest/gtest.h>

using namespace Ombrelix;

namespace {

struct RadiusCase
{
    char const* what;
    Eigen::Vector3i dimensions;
    Eigen::Vector3d spacing;
    double min;
    double max;
};

TEST(MinMaxRadius, FollowsSpacingAndExtentOfTheAxesThatCount)
{
    // The minimum is half the finest spacing. The maximum is the smaller of half the shortest
    // extent and 512 (2D) or 128 (volume) steps of that spacing. In the first case the extents are
    // 50 and 40, giving 20, and the slice spacing is ignored. In the third, 128 * 0.1 = 12.8 stays
    // below 15.
    RadiusCase const cases[] = {
        {"2D: half the smaller extent", {100, 50, 1}, {0.5, 0.8, 9.0}, 0.25, 20.0},
        {"2D: 512 steps of the finest spacing", {2000, 2000, 1}, {0.1, 0.2, 0.05}, 0.05, 51.2},
        {"volume: 128 steps of the finest spacing", {300, 300, 300}, {0.1, 0.1, 0.1}, 0.05, 12.8},
        {"volume: slice spacing counts", {64, 64, 10}, {1.0, 1.0, 0.5}, 0.25, 2.5},
        {"single row: all three axes", {100, 1, 1}, {1.0, 1.0, 2.0}, 0.5, 0.5},
    };
    for (RadiusCase const& c : cases)
    {
        ImageDescriptor descriptor(PixelType::UByte, c.dimensions);
        descriptor.setSpacing(c.spacing, true);
        auto const image = MemImage::create(descriptor);
        ASSERT_TRUE(image) << c.what;
        auto const [min, max] = ViewUtils::minMaxRadius(*image);
        EXPECT_DOUBLE_EQ(min, c.min) << c.what;
        EXPECT_DOUBLE_EQ(max, c.max) << c.what;
    }
}

}    // namespace
