#include "model/DataSet.h"
#include "sdk/core/Properties.h"
#include "tests/tools/gui/SingleToolFixture.h"
#include "tools/ReplaceValuesAction.h"

#include <QComboBox>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace Ombrelix;

namespace {

/// Organs (Background 0, Liver 1, Spleen 2) over two frames: frame 0 holds 1, 2 and the unlabelled 7; frame 1 holds
/// 2 and the unlabelled 9, which the current frame 0 does not show.
class ReplaceValuesActionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::uint8_t* first = f.labels(0);
        first[0] = 1;
        first[1] = 2;
        first[2] = 7;
        std::uint8_t* second = f.labels(1);
        second[5] = 2;
        second[6] = 9;
        f.dataSet->pixelwise()->refreshFlagsByHistogram();
        f.dataSet->pixelwise()->incrementDataTimestamp();
        f.undo.recordUndoLevel("Paint", {});
    }

    std::vector<QString> rowNames() const
    {
        std::vector<QString> names;
        for (auto const& row : f.tool.rows())
            names.push_back(row.name);
        return names;
    }
    std::vector<std::uint8_t> frameValues(int frame) const { return {f.labels(frame), f.labels(frame) + f.voxelCount()}; }
    void configureMappings(std::vector<int> const& pairs)
    {
        Properties stored;
        stored.setParam("mappings", pairs);
        f.tool.configure(&stored);
    }

    TestSupport::SingleToolFixture<ReplaceValuesAction> f;
};

}    // namespace

// The labels and every unlabelled value of any frame get a row; rows that change nothing are grey.
TEST_F(ReplaceValuesActionTest, RowsListLabelsAndUnlabelledValuesOfAllFrames)
{
    EXPECT_EQ(rowNames(), (std::vector<QString>{"Background", "Liver", "Spleen", "[Value 7]", "[Value 9]"}));
    auto const& boxes = f.tool.targetBoxes();
    ASSERT_EQ(boxes.size(), 5u);
    for (int row = 0; row < 3; ++row)
    {
        EXPECT_EQ(boxes[std::size_t(row)]->currentIndex(), row);
        EXPECT_EQ(boxes[std::size_t(row)]->styleSheet(), "color: gray") << row;
    }
    EXPECT_EQ(boxes[3]->currentText(), "Background");
    EXPECT_EQ(boxes[3]->styleSheet(), "");
}

// Untouched rows still send the unlabelled values to Background, in every frame, as one undo level over all frames.
TEST_F(ReplaceValuesActionTest, ReplacingUntouchedRowsClearsUnlabelledValuesAsOneLevel)
{
    std::vector<std::uint8_t> const before[2] = {frameValues(0), frameValues(1)};
    f.tool.replaceButton()->click();
    EXPECT_EQ(frameValues(0)[2], 0);
    EXPECT_EQ(frameValues(1)[6], 0);
    EXPECT_EQ(frameValues(0)[1], 2) << "labelled values stay";
    EXPECT_EQ(f.undo.levelNames(0), (std::vector<std::string>{"Load", "Paint", "Replace values"}));
    EXPECT_EQ(rowNames().size(), 3u) << "the rows follow the new label map";

    f.undo.previous();
    EXPECT_EQ(frameValues(0), before[0]);
    EXPECT_EQ(frameValues(1), before[1]) << "the level covers every frame";
}

TEST_F(ReplaceValuesActionTest, SwappingTwoLabelsExchangesTheirVoxels)
{
    auto const& boxes = f.tool.targetBoxes();
    boxes[1]->setCurrentIndex(2);
    boxes[2]->setCurrentIndex(1);
    boxes[3]->setCurrentIndex(1);
    EXPECT_EQ(boxes[1]->styleSheet(), "");
    f.tool.replaceValues();
    EXPECT_EQ(frameValues(0)[0], 2);
    EXPECT_EQ(frameValues(0)[1], 1);
    EXPECT_EQ(frameValues(0)[2], 1) << "7 chose Liver";
    EXPECT_EQ(frameValues(1)[5], 1);
}

// Nothing the label map holds would change: no replacement, no level.
TEST_F(ReplaceValuesActionTest, MappingThatChangesNoPresentValueRecordsNothing)
{
    f.labels(0)[2] = 0;
    f.labels(1)[6] = 0;
    f.dataSet->pixelwise()->incrementDataTimestamp();
    f.tool.replaceValues();
    EXPECT_EQ(f.undo.levelNames(0), (std::vector<std::string>{"Load", "Paint"}));
}

// Stored pairs apply over the identity table; pairs outside the table or the label list and odd lists are ignored.
TEST_F(ReplaceValuesActionTest, StoredMappingsStartFromIdentityAndSkipWhatDoesNotFit)
{
    std::vector<PixelwiseLabelType> const& labels = f.tools.project->pixelwise()->types();
    configureMappings({2, 1, 300, 1, -1, 0, 1, 9});
    EXPECT_EQ(f.tool.table().target(2, labels), 1u);
    EXPECT_EQ(f.tool.table().target(1, labels), 1u) << "a value without a pair keeps its label";
    EXPECT_EQ(f.tool.table().target(0, labels), 0u);
    EXPECT_EQ(f.tool.targetBoxes()[2]->currentText(), "Liver") << "the rows follow the stored table";

    configureMappings({1});
    EXPECT_EQ(f.tool.table().target(2, labels), 1u) << "an odd list changes nothing";

    Properties written;
    f.tool.configuration(&written);
    std::vector<int> pairs;
    ASSERT_TRUE(written.param("mappings", pairs));
    ASSERT_EQ(pairs.size(), 512u);
    EXPECT_EQ(pairs[4], 2);
    EXPECT_EQ(pairs[5], 1);
}

// An entry that no longer indexes the list (the layer lost labels) counts as that value's own label, never beyond.
TEST_F(ReplaceValuesActionTest, EntriesBeyondAShortenedListReadNothingOutsideIt)
{
    f.tool.targetBoxes()[1]->setCurrentIndex(2);
    auto& labels = f.tools.project->pixelwiseLayers[0]->types();
    labels.pop_back();
    EXPECT_EQ(f.tool.table().target(1, labels), 1u);
    EXPECT_EQ(f.tool.table().target(2, labels), 0u);
    auto const lists = f.tool.table().replacement(labels);
    ASSERT_TRUE(lists);
    EXPECT_EQ(lists->second[1], 1);
    EXPECT_EQ(lists->second[2], 0);
}

TEST_F(ReplaceValuesActionTest, SwitchingTheActiveLayerResetsTheRows)
{
    f.tool.targetBoxes()[1]->setCurrentIndex(2);
    f.tools.project->setActivePixelwise(1);
    f.tools.project->setActivePixelwise(0);
    EXPECT_EQ(f.tool.targetBoxes()[1]->currentIndex(), 1);
    EXPECT_EQ(f.tool.table().target(1, f.tools.project->pixelwise()->types()), 1u);
}
