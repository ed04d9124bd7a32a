#include "sdk/view/LabelLayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

using namespace Ombrelix;

namespace {

/// Every label checked against every label placed before it, the way the layout must answer.
struct EveryLabelLayout
{
    Eigen::Vector2d place(Eigen::Vector2d const& anchor, Eigen::Vector2d const& size)
    {
        Eigen::Vector2d low(anchor.x(), anchor.y() - size.y());
        for (std::size_t move = 0; move <= boxes.size(); ++move)
        {
            Eigen::Vector2d const high = low + size;
            auto const blocking = std::find_if(boxes.begin(), boxes.end(), [&](auto const& box) {
                return low.x() < box.second.x() && box.first.x() < high.x() && low.y() < box.second.y() && box.first.y() < high.y();
            });
            if (blocking == boxes.end())
                break;
            low.y() = blocking->second.y() + 2.0;
        }
        boxes.emplace_back(low, low + size);
        return {low.x(), low.y() + size.y()};
    }
    std::vector<std::pair<Eigen::Vector2d, Eigen::Vector2d>> boxes;
};

}    // namespace

TEST(LabelLayout, LabelsInTheWayPushANewLabelDownBelowThem)
{
    LabelLayout layout;
    EXPECT_EQ(layout.place({10, 20}, {50, 15}), Eigen::Vector2d(10, 20));
    // Overlapping the first: its top goes 2 pixels below the first's bottom (20), its baseline 15 further.
    EXPECT_EQ(layout.place({30, 25}, {40, 15}), Eigen::Vector2d(30, 37));
    // Touching edges do not count as covering.
    EXPECT_EQ(layout.place({60, 20}, {30, 15}), Eigen::Vector2d(60, 20));
    // Blocked by the first, then by the second below it.
    EXPECT_EQ(layout.place({35, 20}, {10, 15}), Eigen::Vector2d(35, 54));
    layout.clear();
    EXPECT_EQ(layout.place({35, 20}, {10, 15}), Eigen::Vector2d(35, 20));
}

TEST(LabelLayout, LabelsPushedOutOfSightTakeNoRoom)
{
    LabelLayout layout;
    layout.clear(21.0);
    EXPECT_EQ(layout.place({10, 20}, {50, 15}), Eigen::Vector2d(10, 20));
    // Pushed below the first, its top lands at 22, below the drawing's bottom: it stops there.
    EXPECT_EQ(layout.place({10, 20}, {50, 15}), Eigen::Vector2d(10, 37));
    // Reaching into the drawing from below its bottom edge, where only the label out of sight lies: it stays.
    EXPECT_EQ(layout.place({10, 35}, {50, 15}), Eigen::Vector2d(10, 35));
}

TEST(LabelLayout, PlacesCrowdedLabelsAsCheckingEveryPlacedLabelWould)
{
    // Labels as the overlays make them: thousands, many at one spot, some far outside the view or at odd values.
    std::mt19937 random(3);
    std::uniform_real_distribution<double> place(-40.0, 600.0);
    std::uniform_real_distribution<double> width(20.0, 180.0);
    LabelLayout layout;
    EveryLabelLayout reference;
    for (int i = 0; i < 3000; ++i)
    {
        Eigen::Vector2d anchor(place(random), place(random));
        if (i % 7 == 0)
            anchor = {100.5, 200.25};
        if (i == 11)
            anchor = {-1e12, 5e11};
        Eigen::Vector2d const size(width(random), 15.0);
        ASSERT_EQ(layout.place(anchor, size), reference.place(anchor, size)) << "label " << i;
    }
}

TEST(LabelLayout, RestoredLabelsTakeTheRoomAndStateTheyTookWhenPlaced)
{
    LabelLayout placed;
    placed.clear(500.0);
    placed.place({10, 20}, {50, 15});
    std::uint64_t const before = placed.fingerprint();
    std::size_t const first = placed.count();
    placed.place({30, 25}, {40, 15});
    placed.place({10, 490}, {40, 15});
    placed.place({10, 490}, {40, 15});    // its top just above the bottom
    placed.place({10, 490}, {40, 15});    // pushed out of sight: takes no room
    std::vector<LabelLayout::Box> const room = placed.boxesFrom(first);
    EXPECT_EQ(room.size(), 3u);

    LabelLayout restored;
    restored.clear(500.0);
    restored.place({10, 20}, {50, 15});
    ASSERT_EQ(restored.fingerprint(), before);
    restored.restore(room);
    EXPECT_EQ(restored.fingerprint(), placed.fingerprint());
    // Later labels go where they would have gone after placing.
    EXPECT_EQ(restored.place({35, 20}, {10, 15}), placed.place({35, 20}, {10, 15}));
    EXPECT_EQ(restored.fingerprint(), placed.fingerprint());

    // Other boxes, or the same after another clear, tell a different state.
    LabelLayout other;
    other.clear(500.0);
    other.place({11, 20}, {50, 15});
    EXPECT_NE(other.fingerprint(), before);
    other.clear(400.0);
    other.place({10, 20}, {50, 15});
    EXPECT_NE(other.fingerprint(), before);
}
