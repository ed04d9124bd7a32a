/*
 * Checks the palette generator for colours that are vivid, repeatable and far enough apart to tell
 * labels from one another. Distances are measured in RGB with components from 0 to 1. The shuffled
 * order puts strongly different colours first, while the unshuffled one holds the same set in hue
 * order.
 */
#include "sdk/core/Colors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

using namespace Ombrelix;

namespace {

using Color = std::array<double, 3>;

double distance(Color const& a, Color const& b)
{
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// Compares each pair once. The starting value lies above the largest possible distance, sqrt(3) or
// about 1.73, so a list with fewer than two colours yields 10.
double smallestDistance(std::vector<Color> const& colors)
{
    double smallest = 10.0;
    for (std::size_t i = 0; i < colors.size(); ++i)
        for (std::size_t j = i + 1; j < colors.size(); ++j)
            smallest = std::min(smallest, distance(colors[i], colors[j]));
    return smallest;
}

}    // namespace

TEST(Colors, PaletteIsDistinctBrightAndStable)
{
    for (int count : {255, 256})
    {
        std::vector<Color> const colors = Math::generateUniqueColors(count, true);
        ASSERT_EQ(colors.size(), static_cast<std::size_t>(count));
        // A second call must give the identical list, so a label keeps its colour from one call to
        // the next.
        EXPECT_EQ(colors, Math::generateUniqueColors(count, true));

        // A set drops duplicates, so equal sizes below prove that no two colours fall together
        // after truncation to 8 bits.
        std::set<std::array<int, 3>> bytes;    // callers turn components into 8-bit values by truncation
        for (Color const& color : colors)
        {
            for (double component : color)
                ASSERT_TRUE(component >= 0.0 && component <= 1.0);
            // The largest component stands for brightness and its gap to the smallest for
            // colourfulness. A grey has a gap near 0.
            auto const [low, high] = std::minmax_element(color.begin(), color.end());
            EXPECT_GE(*high, 0.7) << "no dark colours";
            EXPECT_GE(*high - *low, 0.5) << "no grey colours";
            bytes.insert({int(color[0] * 255), int(color[1] * 255), int(color[2] * 255)});
        }
        EXPECT_EQ(bytes.size(), colors.size());
        EXPECT_GT(smallestDistance(colors), 0.02);
        EXPECT_GT(smallestDistance({colors.begin(), colors.begin() + 8}), 0.25) << "the first labels are told apart at a glance";
        EXPECT_GT(smallestDistance({colors.begin(), colors.begin() + 3}), 0.9);
    }
}

TEST(Colors, UnshuffledIsTheSameSetSortedAlongTheHueCircle)
{
    std::vector<Color> shuffled = Math::generateUniqueColors(40, true);
    std::vector<Color> sorted = Math::generateUniqueColors(40, false);
    EXPECT_NE(shuffled, sorted);
    // Neighbours on the hue circle are close together, so the first eight sorted colours must be
    // nearer to each other than the first eight shuffled ones.
    EXPECT_LT(smallestDistance({sorted.begin(), sorted.begin() + 8}), smallestDistance({shuffled.begin(), shuffled.begin() + 8}));
    // Sorting both lists by component removes the order and leaves only the sets to compare.
    std::sort(shuffled.begin(), shuffled.end());
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(shuffled, sorted);

    EXPECT_TRUE(Math::generateUniqueColors(0, true).empty());
    EXPECT_TRUE(Math::generateUniqueColors(-3, false).empty());
    EXPECT_EQ(Math::generateUniqueColors(1, true).size(), 1u);
}
