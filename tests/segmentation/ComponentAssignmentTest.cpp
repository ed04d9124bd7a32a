#include "segmentation/ComponentAssignment.h"
#include "tests/support/ImageFixtures.h"

#include <gtest/gtest.h>

using namespace Ombrelix;
using TestSupport::frame;

TEST(ComponentAssignment, UnassignedComponentsTakeTheChosenLabelAndLockedOnesAreLeftAlone)
{
    // Three labels: position 7 lies past the list, so component 2 counts as unassigned; component 3 is locked.
    ComponentAssignments assignments{{0, 1}, {1, 0}, {2, 7}};
    ComponentAssignments const locked{{3, 2}};
    EXPECT_EQ(ComponentAssignment::assignedCount(assignments, 3), 1);
    ComponentAssignment::assignUnassignedTo(assignments, locked, 3, 5, 1);
    EXPECT_EQ(assignments, (ComponentAssignments{{0, 1}, {1, 0}, {2, 1}, {4, 1}}));
    EXPECT_EQ(ComponentAssignment::assignedCount(assignments, 3), 3);
}

TEST(ComponentAssignment, PreviousLabelsComeFromTheFirstVoxelOfEachComponent)
{
    auto const components = frame<std::uint8_t>({7, 1, 1}, {0, 1, 1, 2, 3, 3, 4});
    auto const values = frame<std::uint8_t>({7, 1, 1}, {5, 4, 2, 2, 9, 9, 9});
    std::array<std::uint8_t, componentNumberCount> positions{};
    positions[2] = 0;
    positions[4] = 1;
    positions[9] = 2;
    ComponentAssignments assignments{{4, 0}};
    ComponentAssignment::assignPreviousLabels(assignments, {{3, 2}}, 3, *components, *values, positions);
    EXPECT_EQ(assignments, (ComponentAssignments{{1, 1}, {2, 0}, {4, 0}}));
}

TEST(ComponentAssignment, LabelValuesFollowThePositionsAndUnassignedWriteBackground)
{
    auto const values = ComponentAssignment::labelValues({{1, 1}, {2, 0}, {3, 5}}, {0, 7});
    EXPECT_EQ(values[1], 7);
    EXPECT_EQ(values[2], 0);
    EXPECT_EQ(values[3], 0);
    EXPECT_EQ(values[4], 0);
}
