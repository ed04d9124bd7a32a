/*
 * Tests the refine tool through a fixture that loads a small dataset, attaches a real undo tool
 * and activates the tool. Most cases paint a tiny label pattern straight into voxel memory,
 * trigger an operation by call, button or key, then count label values and compare the undo level
 * names. The rest drive the widgets or stored properties and read back ranges, texts and values.
 * The painting helper relies on slices of 16 x 12 voxels, so tests that paint must keep that size.
 */
#include "model/DataSet.h"
#include "sdk/core/Properties.h"
#include "tests/tools/gui/SingleToolFixture.h"
#include "tools/RefineAction.h"
#include "widgets/FrameSelector.h"

#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>

#include <gtest/gtest.h>

using namespace Ombrelix;
using TestSupport::SingleToolFixture;

namespace {

constexpr int refineWidth = 16;

/// A Liver voxel at (5, 5) of a slice, with locked Spleen to its right and Background elsewhere.
void paintLiverBesideSpleen(std::uint8_t* labels, int slice = 1)
{
    // Slice 1 by default has a neighbour on both sides. There the offset is 16 * 12 = 192, so
    // Liver lands at index 192 + 80 + 5 = 277 and Spleen at 278.
    std::size_t const offset = std::size_t(slice) * refineWidth * 12;
    labels[offset + 5 * refineWidth + 5] = 1;
    labels[offset + 5 * refineWidth + 6] = 2;
}

std::size_t countOf(std::uint8_t const* labels, std::size_t count, std::uint8_t value)
{
    return std::size_t(std::count(labels, labels + count, value));
}

// Passes the event straight to the tool, without Qt's dispatch; the result tells whether the tool
// consumed the key.
bool sendKey(RefineAction& tool, QEvent::Type type, int key, bool autoRepeat = false)
{
    QKeyEvent event(type, key, Qt::NoModifier, QString(), autoRepeat);
    return tool.inputEvent(&event);
}

}    // namespace

TEST(RefineAction, FilterSizeMaximumFollowsTheSmallestExtent)
{
    // The expected values fit a tenth of the extent, raised to at least 10, then capped by half
    // the extent and by 99: 15 gives 7, 64 gives 10, 199 gives 19, 1200 gives 99.
    std::pair<int, int> const cases[] = {{15, 7}, {64, 10}, {109, 10}, {110, 11}, {150, 15}, {199, 19}, {200, 20}, {512, 51}, {1200, 99}};
    for (auto const& [extent, maximum] : cases)
    {
        EXPECT_EQ(RefineAction::filterSizeMaximum({extent, extent, 1}), maximum) << extent;
        EXPECT_EQ(RefineAction::filterSizeMaximum({extent + 50, extent, extent}), maximum) << extent << " in 3D";
    }
    EXPECT_EQ(RefineAction::filterSizeMaximum({300, 300, 1}), 30) << "a single slice does not count";
    EXPECT_EQ(RefineAction::filterSizeMaximum({300, 300, 20}), 10);
}

// The active label grows, the locked Spleen stays; one level named after the operation.
TEST(RefineAction, OperationRefinesTheActiveLabelSparingLockedOnes)
{
    SingleToolFixture<RefineAction> f;
    paintLiverBesideSpleen(f.labels(0));
    f.state.labelMapSettings.locked = {false, true, true};    // Liver, the active label, is locked too
    f.tool.doOperation(RefineAction::Dilate);
    std::uint8_t const* labels = f.labels(0);
    std::size_t const slice = refineWidth * 12;
    EXPECT_EQ(countOf(labels + slice, slice, 1), 4u) << "a plus of five minus the Spleen voxel";
    EXPECT_EQ(labels[slice + 5 * refineWidth + 6], 2);
    EXPECT_EQ(countOf(labels, slice, 1), 1u) << "the ball of radius 1 reaches the slices above and below";
    EXPECT_EQ(f.undo.levelNames(0), (std::vector<std::string>{"Load", "Dilate"}));
    // The voxels were painted directly into memory without refreshing any flag, so the flag has to
    // be right after the operation itself.
    EXPECT_TRUE(f.dataSet->pixelwise()->hasData()[0]);
    EXPECT_EQ(countOf(f.labels(1), f.voxelCount(), 1), 0u) << "only this frame";
}

TEST(RefineAction, AllFramesAreRefinedAndRecordedAsOneLevel)
{
    SingleToolFixture<RefineAction> f({16, 12, 4}, 5);
    for (int frame = 0; frame < 5; ++frame)
        paintLiverBesideSpleen(f.labels(frame));
    // Records the painted state as its own level, so that one step back from Erode lands on it and
    // not on the loaded labels.
    f.undo.recordUndoLevel("Paint", {});
    f.tool.frameSelector()->setMode(4);
    // The mode is set by number; this check stops the test if 4 no longer means all frames.
    ASSERT_EQ(f.tool.frameSelector()->modeBox()->currentText(), "All frames");
    f.tool.button(RefineAction::Erode)->click();
    for (int frame = 0; frame < 5; ++frame)
        EXPECT_EQ(countOf(f.labels(frame), f.voxelCount(), 1), 0u) << frame;
    ASSERT_EQ(f.undo.levelNames(0).back(), "Erode");
    // A single step must restore all five frames, which fails if each frame had its own level.
    f.undo.previous();
    for (int frame = 0; frame < 5; ++frame)
        EXPECT_EQ(countOf(f.labels(frame), f.voxelCount(), 1), 1u) << "undone in frame " << frame;
}

TEST(RefineAction, WithoutActiveLabelNothingRuns)
{
    SingleToolFixture<RefineAction> f;
    paintLiverBesideSpleen(f.labels(0));
    f.state.labelMapSettings.active.clear();
    f.tool.doOperation(RefineAction::Dilate);
    EXPECT_EQ(countOf(f.labels(0), f.voxelCount(), 1), 1u);
    EXPECT_EQ(f.undo.levelNames(0), std::vector<std::string>{"Load"});
}

// Letters run their operation once per press; repeats and releases are consumed without action.
TEST(RefineAction, LetterKeysClickTheirButtonOncePerPress)
{
    SingleToolFixture<RefineAction> f;
    paintLiverBesideSpleen(f.labels(0));
    EXPECT_TRUE(sendKey(f.tool, QEvent::KeyPress, Qt::Key_K));
    EXPECT_TRUE(sendKey(f.tool, QEvent::KeyPress, Qt::Key_K, true));
    EXPECT_TRUE(sendKey(f.tool, QEvent::KeyRelease, Qt::Key_K));
    EXPECT_FALSE(sendKey(f.tool, QEvent::KeyPress, Qt::Key_X));
    // Liver is a single voxel here, so the operation has nothing to remove, yet its level is still
    // expected.
    EXPECT_EQ(f.undo.levelNames(0), (std::vector<std::string>{"Load", "Keep Largest Component"}));
}

TEST(RefineAction, DatasetSetsRangesUnitsAndFrameGroup)
{
    SingleToolFixture<RefineAction> volume;
    EXPECT_EQ(volume.tool.filterSizeBox()->maximum(), 2) << "smallest extent 4 slices";
    EXPECT_EQ(volume.tool.filterSizeSlider()->maximum(), 2);
    EXPECT_EQ(volume.tool.componentSizeBox()->suffix(), " voxels");
    // The page is never shown, so isVisible() would be false either way; isHidden() tells whether
    // the group itself was hidden.
    EXPECT_FALSE(volume.tool.frameGroup()->isHidden());
    volume.tool.componentSizeBox()->setValue(8);
    EXPECT_EQ(volume.tool.componentSizeLabel()->text(), "4.00mm³") << "8 voxels of 0.5 x 0.5 x 2 mm";
    volume.tool.filterSizeSlider()->setValue(2);
    EXPECT_EQ(volume.tool.filterSizeBox()->value(), 2);

    SingleToolFixture<RefineAction> slice({40, 30, 1}, 1);
    EXPECT_TRUE(slice.tool.frameGroup()->isHidden());
    EXPECT_EQ(slice.tool.componentSizeBox()->suffix(), " pixels");
    // A tenth of 30 is 3, raised to 10, which is below half the extent, 15.
    EXPECT_EQ(slice.tool.filterSizeBox()->maximum(), 10);
}

// Keys apply only when present; a frame mode the selector does not offer is ignored instead of leaving it blank.
TEST(RefineAction, StoredSettingsApplyWhenPresentAndInRange)
{
    SingleToolFixture<RefineAction> f;
    f.tool.filterSizeBox()->setValue(2);
    f.tool.componentSizeBox()->setValue(40);
    Properties frameOnly;
    frameOnly.setParam("frameSelection", 3);
    f.tool.configure(&frameOnly);
    EXPECT_EQ(f.tool.frameSelector()->mode(), 3);
    EXPECT_EQ(f.tool.filterSizeBox()->value(), 2);
    EXPECT_EQ(f.tool.componentSizeBox()->value(), 40);

    Properties outOfRange;
    outOfRange.setParam("frameSelection", 7);
    outOfRange.setParam("filterSize", 500);
    outOfRange.setParam("removeComponentsSize", -3);
    f.tool.configure(&outOfRange);
    EXPECT_EQ(f.tool.frameSelector()->mode(), 3);
    EXPECT_EQ(f.tool.filterSizeBox()->value(), 2) << "clamped to the maximum";
    // The negative size is clamped up to 1, whereas the unknown frame mode above leaves 3 in
    // place.
    EXPECT_EQ(f.tool.componentSizeBox()->value(), 1);

    Properties written;
    f.tool.configuration(&written);
    int value = 0;
    // param() must run first, as it fills the value that the right-hand side compares.
    EXPECT_TRUE(written.param("frameSelection", value) && value == 3);
    EXPECT_TRUE(written.param("filterSize", value) && value == 2);
}

TEST(RefineAction, ComponentSizeIsTheVolumeItCoversInTheWorld)
{
    // A tilted gantry's sheared grid: 8 voxels of 0.5 x 0.5 x 2 mm cover cos 15° of 4 mm³.
    SingleToolFixture<RefineAction> volume;
    Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
    // Only the second axis is tilted while the third stays (0, 0, 1), so the determinant is cos
    // 15° = 0.966 and 4 mm³ becomes 3.86 mm³.
    matrix.block<3, 1>(0, 1) = Eigen::Vector3d(0.0, std::cos(M_PI / 12.0), -std::sin(M_PI / 12.0));
    for (int frame = 0; frame < 2; ++frame)
        volume.dataSet->image->setMatrix(matrix, frame);
    // A spin box signals only real changes, so going through 7 ensures that setting 8 updates the
    // label with the new matrix.
    volume.tool.componentSizeBox()->setValue(7);
    volume.tool.componentSizeBox()->setValue(8);
    EXPECT_EQ(volume.tool.componentSizeLabel()->text(), "3.86mm³");
}
