/*
 * Pins down how Utils walks, validates and fills a box-shaped region of an image. The region's
 * lower and upper vectors are margins cut from the two ends of each axis, not corner coordinates,
 * so a region of zeros covers the whole image. visitRegion turns one traversal into three index
 * lists, which the first tests compare with hand-computed linear indices. The later tests cover
 * which margins fit an image and how a smaller source image is copied into the region.
 */
#include "utils/RegionOfInterest.h"

#include "sdk/image/MemImage.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Ombrelix;

namespace {

struct RegionVisit
{
    std::vector<std::size_t> inside, outside, every;
};

// Runs the traversal on an image of the given size and records which indices reach each of the
// three functions. The callbacks use the index alone, so the unset voxel values do not matter.
RegionVisit visitRegion(Eigen::Vector3i const& dimensions, RegionOfInterest const& region)
{
    TypedImage<unsigned char> image(dimensions);
    RegionVisit visit;
    Utils::runFunctionsROI(
        image, region, [&](std::size_t i) { visit.inside.push_back(i); }, [&](std::size_t i) { visit.outside.push_back(i); },
        [&](std::size_t i) { visit.every.push_back(i); });
    return visit;
}

std::vector<std::size_t> allIndices(std::size_t count)
{
    std::vector<std::size_t> indices(count);
    for (std::size_t i = 0; i < count; ++i)
        indices[i] = i;
    return indices;
}

}    // namespace

TEST(RegionOfInterest, MarginsOfOneOnA3x3SliceLeaveOnlyTheCentre)
{
    RegionOfInterest region;
    region.lower = {1, 1, 0};
    region.upper = {1, 1, 0};
    RegionVisit const visit = visitRegion({3, 3, 1}, region);
    EXPECT_EQ(visit.inside, std::vector<std::size_t>{4});
    EXPECT_EQ(visit.outside, (std::vector<std::size_t>{0, 1, 2, 3, 5, 6, 7, 8}));
    EXPECT_EQ(visit.every, allIndices(9));
}

TEST(RegionOfInterest, LowerMarginKeepsTheColumnsUpToTheUpperEnd)
{
    RegionOfInterest region;
    region.lower = {2, 0, 1};
    region.upper = {0, 0, 0};
    RegionVisit const visit = visitRegion({10, 2, 2}, region);
    std::vector<std::size_t> expected;
    // The linear index is x + 10 * y + 20 * z. The lower z margin of 1 skips the first slice,
    // hence the 20, and the x margin of 2 leaves columns 2 to 9. That makes 8 * 2 = 16 voxels
    // inside and 24 outside.
    for (std::size_t y = 0; y < 2; ++y)
        for (std::size_t x = 2; x < 10; ++x)
            expected.push_back(20 + 10 * y + x);
    EXPECT_EQ(visit.inside, expected);
    EXPECT_EQ(visit.outside.size(), 40u - expected.size());
    EXPECT_EQ(visit.every, allIndices(40));
}

TEST(RegionOfInterest, EmptyRegionPutsEveryVoxelInsideAndEmptyFunctionsVisitNothing)
{
    RegionVisit const visit = visitRegion({4, 3, 2}, RegionOfInterest{});
    EXPECT_EQ(visit.inside, allIndices(24));
    EXPECT_TRUE(visit.outside.empty());

    TypedImage<unsigned char> image(Eigen::Vector3i(2, 2, 1));
    int calls = 0;
    auto count = [&](std::size_t) { ++calls; };
    // The outside function is empty here, and the expected count is zero although the other two
    // are set.
    Utils::runFunctionsROI(image, RegionOfInterest{}, count, {}, count);
    EXPECT_EQ(calls, 0);
}

TEST(RegionOfInterest, MarginsMustBeNonNegativeAndLeaveAVoxelOnEveryAxis)
{
    struct Case
    {
        Eigen::Vector3i lower, upper;
        bool fits;
    };
    // On the 10 x 6 x 2 image the third case still fits, because 10 - 9, 6 - 5 and 2 - 1 each
    // leave one voxel. Margins of 5 and 5 use up all ten columns, and a z margin of 2 uses up both
    // slices.
    Case const cases[] = {
        {{0, 0, 0}, {0, 0, 0}, true},
        {{2, 0, 0}, {0, 0, 0}, true},
        {{4, 3, 1}, {5, 2, 0}, true},
        {{-1, 0, 0}, {0, 0, 0}, false},
        {{0, 0, 0}, {0, -2, 0}, false},
        {{5, 0, 0}, {5, 0, 0}, false},
        {{0, 0, 2}, {0, 0, 0}, false},
    };
    for (Case const& c : cases)
    {
        RegionOfInterest region;
        region.lower = c.lower;
        region.upper = c.upper;
        Utils::Expected<void> const fits = Utils::checkRegion(region, {10, 6, 2});
        EXPECT_EQ(bool(fits), c.fits) << c.lower.transpose() << " / " << c.upper.transpose();
    }
}

// A region-sized source lands inside; outside keeps its values; a source of another size changes nothing.
TEST(RegionOfInterest, UpdateWithinRegionCopiesTheSourceIntoTheRegionOnly)
{
    RegionOfInterest region;
    region.lower = {2, 1, 0};
    region.upper = {0, 0, 1};
    TypedImage<unsigned char> target(Eigen::Vector3i(10, 3, 3));
    target.fill(7);
    // The size must equal the image minus its margins: 10 - 2, 3 - 1 and 3 - 1.
    TypedImage<unsigned char> source(Eigen::Vector3i(8, 2, 2));
    for (std::size_t i = 0; i < source.elementCount(); ++i)
        source[i] = static_cast<unsigned char>(i);
    Utils::updateRegionWithinROI(target, source, region);
    for (int z = 0; z < 3; ++z)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 10; ++x)
            {
                bool const inside = x >= 2 && y >= 1 && z <= 1;
                EXPECT_EQ(target.getValue(x, y, z), inside ? source.getValue(x - 2, y - 1, z) : 7) << x << " " << y << " " << z;
            }

    TypedImage<unsigned char> tooWide(Eigen::Vector3i(9, 2, 2));
    tooWide.fill(1);
    EXPECT_THROW(
        {
            try
            {
                Utils::updateRegionWithinROI(target, tooWide, region);
            }
            catch (std::runtime_error const& error)
            {
                EXPECT_STREQ(error.what(), "Incompatible dimensions");
                // Rethrown so that EXPECT_THROW still sees the exception after its text has been
                // compared.
                throw;
            }
        },
        std::runtime_error);
    // The earlier copy put source voxel 0 here. A partial copy of the wide source would have left
    // a 1.
    EXPECT_EQ(target.getValue(2, 1, 0), 0);
}
