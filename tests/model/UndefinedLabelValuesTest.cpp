/*
 * Paints chosen bytes into a label set of two identical frames and compares the count per
 * undefined value with one worked out by hand. The cases place the values at the ends, around
 * 64-byte borders and in the remainder.
 */
#include "model/UndefinedLabelValues.h"
#include "sdk/image/SharedImageSet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>

using namespace Ombrelix;

TEST(UndefinedLabelValues, CountsEveryVoxelOfAValueOtherThanZeroWhereverItLies)
{
    // 13 x 7 x 5 bytes: no whole number of 64-byte runs, so that the last bytes are counted apart.
    Eigen::Vector3i const size(13, 7, 5);
    struct Case
    {
        char const* what;
        std::map<std::size_t, std::uint8_t> painted;
    };
    // 455 voxels are 7 runs of 64 and 7 more, so indices 448 to 454 form the remainder.
    std::size_t const last = std::size_t(size.prod()) - 1;
    std::map<std::size_t, std::uint8_t> run;
    // Values repeat as 7, 1, 200 across the borders at 64, 128 and 192, mixing defined and
    // undefined ones.
    for (std::size_t i = 60; i < 200; ++i)
        run[i] = std::uint8_t(i % 3 == 0 ? 7 : i % 3 == 1 ? 1 : 200);
    for (Case const& c : {Case{"nothing painted", {}}, Case{"the first and last voxel", {{0, 9}, {last, 9}}},
                          Case{"either side of a run's border", {{63, 4}, {64, 5}, {127, 4}, {128, 255}}},
                          Case{"in the bytes after the last whole run", {{last - 2, 3}, {last - 1, 1}}}, Case{"a long painted stretch", run}})
    {
        SCOPED_TRACE(c.what);
        SharedImageSet labels;
        for (int frame = 0; frame < 2; ++frame)
        {
            auto image = MemImage::create(ImageDescriptor(PixelType::UByte, size));
            for (auto const& [index, value] : c.painted)
                static_cast<std::uint8_t*>(image->data())[index] = value;
            labels.add(std::move(image));
        }
        std::map<int, std::int64_t> expected;
        // Value 1 is the liver's and so is defined; others count twice, once per frame.
        for (auto const& [index, value] : c.painted)
            if (value != 1)
                expected[value] += 2;
        PixelwiseLabelType liver;
        liver.name = "Liver";
        liver.value = 1;
        EXPECT_EQ(undefinedLabelValues(labels, {liver}), expected);
    }
}
