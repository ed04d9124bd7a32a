/*
 * Tests the functions that bind component numbers to labels. An assignment maps a component to a
 * position in the label list, not to a label value, and a position past the end of the list counts
 * as no assignment. The tests go from filling in assignments to turning them into voxel values and
 * display settings.
 */
#include "segmentation/ComponentAssignment.h"
#include "tests/support/ImageFixtures.h"

#include <QColor>

#include <gtest/gtest.h>

using namespace Ombrelix;
using TestSupport::frame;

TEST(ComponentAssignment, UnassignedComponentsTakeTheChosenLabelAndLockedOnesAreLeftAlone)
{
    // Three labels: position 7 lies past the list, so component 2 counts as unassigned; component 3 is locked.
    ComponentAssignments assignments{{0, 1}, {1, 0}, {2, 7}};
    ComponentAssignments const locked{{3, 2}};
    EXPECT_EQ(ComponentAssignment::assignedCount(assignments, 3), 1);
    // With 3 labels and components 0 to 4, component 2 (invalid position) and component 4 (no
    // entry) get position 1; locked 3 gets no entry.
    ComponentAssignment::assignUnassignedTo(assignments, locked, 3, 5, 1);
    EXPECT_EQ(assignments, (ComponentAssignments{{0, 1}, {1, 0}, {2, 1}, {4, 1}}));
    EXPECT_EQ(ComponentAssignment::assignedCount(assignments, 3), 3);
}

TEST(ComponentAssignment, PreviousLabelsComeFromTheFirstVoxelOfEachComponent)
{
    auto const components = frame<std::uint8_t>({7, 1, 1}, {0, 1, 1, 2, 3, 3, 4});
    auto const values = frame<std::uint8_t>({7, 1, 1}, {5, 4, 2, 2, 9, 9, 9});
    std::array<std::uint8_t, componentNumberCount> positions{};
    // Maps label values to positions: 2 to 0, 4 to 1 and 9 to 2.
    positions[2] = 0;
    positions[4] = 1;
    positions[9] = 2;
    ComponentAssignments assignments{{4, 0}};
    ComponentAssignment::assignPreviousLabels(assignments, {{3, 2}}, 3, *components, *values, positions);
    // Component 1 starts on value 4 and gets position 1, though its second voxel holds 2.
    // Component 4 keeps its 0 although its value 9 would give 2; locked 3 and component 0 stay
    // out.
    EXPECT_EQ(assignments, (ComponentAssignments{{1, 1}, {2, 0}, {4, 0}}));
}

TEST(ComponentAssignment, LabelValuesFollowThePositionsAndUnassignedWriteBackground)
{
    // Position 1 holds value 7; component 3 points past the two values and 4 has no entry, so both
    // write 0.
    auto const values = ComponentAssignment::labelValues({{1, 1}, {2, 0}, {3, 5}}, {0, 7});
    EXPECT_EQ(values[1], 7);
    EXPECT_EQ(values[2], 0);
    EXPECT_EQ(values[3], 0);
    EXPECT_EQ(values[4], 0);
}

TEST(ComponentAssignment, ComponentsShowInTheirLabelsColourAndTheOthersPale)
{
    std::vector<PixelwiseLabelType> labels(2);
    labels[0].name = "Background";
    labels[1].name = "Liver";
    labels[1].value = 1;
    labels[1].color = {1, 0, 0, 1};
    // 1 Liver, 2 Background, 3 unassigned, 4 assigned beyond the list.
    auto const configs = ComponentAssignment::labelConfigs({{1, 1}, {2, 0}, {4, 9}}, labels);
    EXPECT_FALSE(configs.at(0).visible2d);
    EXPECT_FALSE(configs.at(0).visible3d);
    EXPECT_EQ(configs.at(1).color, labels[1].color);
    EXPECT_TRUE(configs.at(1).visible3d);
    EXPECT_EQ(configs.at(2).color, Eigen::Vector4d(0.1, 0.1, 0.1, 1.0));
    EXPECT_TRUE(configs.at(2).visible2d);
    EXPECT_FALSE(configs.at(2).visible3d);
    for (int pale : {3, 4})
    {
        EXPECT_EQ(configs.at(pale).name, "Component " + std::to_string(pale));
        // Compared in HSV because only saturation and value are fixed here; the hue is left open.
        QColor const colour = QColor::fromRgbF(configs.at(pale).color[0], configs.at(pale).color[1], configs.at(pale).color[2]).toHsv();
        EXPECT_NEAR(colour.hsvSaturationF(), 0.2, 0.01) << pale;
        EXPECT_NEAR(colour.valueF(), 0.8, 0.01) << pale;
    }
}
