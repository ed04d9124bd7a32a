/*
 * Checks how a LabelMapEdit changes a pixelwise label layer: write() or addFrame() gathers frames,
 * then commit() updates their data flags and may record an undo level. Each test builds its edit
 * from the panel's "Brush" tool and compares voxels, flags and undo level names with what SetUp
 * prepared. The last two tests cover an edit with no dataset, either from the start or because it
 * went away while the edit was held.
 */
#include "sdk/image/FrameInfoDataComponent.h"
#include "tests/tools/gui/PanelFixture.h"
#include "tools/LabelMapEdit.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace Ombrelix;
using TestSupport::PanelFixture;

namespace {

/// A loaded panel with "Liver" (1) locked; frame 0 holds Liver at voxels 0..9 and Spleen (2) at 10..19.
class LabelMapEditTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dataSet = &fixture.load();
        std::fill_n(fixture.tools.labels(0, 0), 10, std::uint8_t(1));
        std::fill_n(fixture.tools.labels(0, 0) + 10, 10, std::uint8_t(2));
        LabelMapSettings& settings = fixture.panel->sharedState().labelMapSettings;
        // Locks are indexed by label value, so the list is sized to the layer's types before entry
        // 1 is set.
        settings.locked.assign(settings.layer->types().size(), false);
        settings.locked[1] = true;
        tool = fixture.tool("Brush");
    }

    std::vector<std::string> levels() const { return fixture.undo()->levelNames(0); }
    std::uint8_t const* labels(int frame) const { return fixture.tools.labels(0, frame); }

    PanelFixture fixture;
    // Not owned: SetUp points this and the tool at objects obtained from the fixture.
    DataSet* dataSet = nullptr;
    AnnotationAction* tool = nullptr;
};

}    // namespace

TEST_F(LabelMapEditTest, WritesSparingLockedLabelsThenSetsFlagsMarksEditedRecordsOneLevelAndRepaints)
{
    DataSet::PixelwiseData& layer = *dataSet->pixelwise();
    std::uint64_t const before = layer.dataTimestamp();
    std::size_t const levelsBefore = levels().size();
    int repaints = 0;
    auto repainted = fixture.display.updateRequested.connect([&] { ++repaints; });

    LabelMapEdit edit(*tool);
    ASSERT_TRUE(edit.valid());
    // Everything becomes 7 on frame 0; frame 1 (empty) is only cleared, so it stays without data.
    EXPECT_TRUE(edit.write(0, [](std::size_t, std::uint8_t) { return std::uint8_t(7); }));
    // The result is false here, yet frame 1 is still listed in frames() and gets its flag at
    // commit.
    EXPECT_FALSE(edit.write(1, [](std::size_t, std::uint8_t) { return std::uint8_t(0); }));
    EXPECT_EQ(edit.frames(), (std::vector<std::size_t>{0, 1}));
    edit.commit("Paint Artery");

    EXPECT_TRUE(std::all_of(labels(0), labels(0) + 10, [](std::uint8_t v) { return v == 1; })) << "locked Liver kept";
    // Covers ten Spleen voxels and eighty that the setup did not label: the callback ignores the
    // current value, so only the lock spares voxels 0..9.
    EXPECT_TRUE(std::all_of(labels(0) + 10, labels(0) + 100, [](std::uint8_t v) { return v == 7; }));
    EXPECT_EQ(layer.hasData(), (std::vector<bool>{true, false}));
    EXPECT_EQ(layer.labelMap->components().get<FrameInfoDataComponent>()->frameType(0), FrameInfoDataComponent::Type::Manual);
    // Two frames were written, but the timestamp moves once per commit, not once per frame.
    EXPECT_EQ(layer.dataTimestamp(), before + 1);
    ASSERT_EQ(levels().size(), levelsBefore + 1);
    EXPECT_EQ(levels().back(), "Paint Artery");
    EXPECT_GT(repaints, 0);
    EXPECT_TRUE(edit.frames().empty()) << "a committed edit starts afresh";
}

TEST_F(LabelMapEditTest, OverwritesLockedLabelsWhenToldAndRecordsNoLevelWithoutAName)
{
    std::size_t const levelsBefore = levels().size();
    LabelMapEdit edit(*tool);
    // Maps 1 to 0 and returns other labels unchanged, so voxel 10 stays 2 and frame 0 still counts
    // as having data.
    edit.write(0, [](std::size_t, std::uint8_t current) { return std::uint8_t(current == 1 ? 0 : current); }, LabelMapEdit::Locks::Overwrite);
    edit.commit("");
    EXPECT_TRUE(std::all_of(labels(0), labels(0) + 10, [](std::uint8_t v) { return v == 0; }));
    EXPECT_EQ(labels(0)[10], 2);
    EXPECT_TRUE(dataSet->pixelwise()->hasData()[0]);
    EXPECT_EQ(levels().size(), levelsBefore);

    // Frames written by others take their flag from the content unless one is given; frames past the end are ignored.
    std::fill_n(fixture.tools.labels(0, 0), 100, std::uint8_t(0));
    // Frame 0 was flagged true by the first commit and has since been zeroed directly, so its flag
    // must drop to false. Frame 1 takes the given true although nothing was written to it, and
    // frame 5 adds no third entry.
    edit.addFrame(0);
    edit.addFrame(1, true);
    edit.addFrame(5, true);
    edit.commit("Threshold label Liver");
    EXPECT_EQ(dataSet->pixelwise()->hasData(), (std::vector<bool>{false, true}));
    EXPECT_EQ(levels().back(), "Threshold label Liver");
}

TEST_F(LabelMapEditTest, WithoutADatasetTheEditDoesNothing)
{
    // Cleared before the edit is built; the fixture's own dataset stays loaded, so its voxels can
    // still be checked below.
    tool->dataSet = nullptr;
    std::size_t const levelsBefore = levels().size();
    LabelMapEdit edit(*tool);
    EXPECT_FALSE(edit.valid());
    EXPECT_FALSE(edit.write(0, [](std::size_t, std::uint8_t) { return std::uint8_t(7); }));
    edit.addFrame(0, true);
    edit.commit("Paint Liver");
    // Voxel 15 is Spleen, which is not locked, so a write that went through would have made it 7.
    EXPECT_EQ(labels(0)[15], 2);
    EXPECT_EQ(levels().size(), levelsBefore);
}

TEST_F(LabelMapEditTest, AnEditWhoseDatasetWentWhileItWaitedDoesNothing)
{
    // A tool's progress dialog or question lets the window replace the dataset under an edit it holds.
    dataSet->image->setFocus(1);
    LabelMapEdit edit(*tool);
    ASSERT_TRUE(edit.valid());
    EXPECT_EQ(edit.focusedFrame(), 1u);
    // Leaves a frame pending, so the final commit would have work to do if the dataset were still
    // there.
    edit.addFrame(0, true);
    fixture.panel->dataUnloaded();
    // The dataSet member must not be used from here on; the checks below go through the edit and
    // the undo history only.
    fixture.tools.project->takeCurrentDataSet().reset();

    EXPECT_FALSE(edit.valid());
    EXPECT_EQ(edit.layer(), nullptr);
    EXPECT_EQ(edit.labelMap(), nullptr);
    EXPECT_EQ(edit.focusedFrame(), 0u);
    EXPECT_FALSE(edit.write(0, [](std::size_t, std::uint8_t) { return std::uint8_t(7); }));
    edit.commit("Paint Liver");
    EXPECT_TRUE(fixture.undo()->levelNames(0).empty());
}
