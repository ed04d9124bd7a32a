/*
 * Runs the slice-interpolation tool on a small label volume and checks the voxels, undo levels and
 * dialogs that result. Label discs are drawn straight into the raw labels of frame 0, the active
 * or locked labels are set, and copies are taken of what must stay. Those copies belong after the
 * drawing and before the run, or the comparison would prove nothing. The dialog recorder must also
 * stand before the tool starts, since it answers and keeps just what is asked during its life.
 */
#include "segmentation/SliceInterpolationAction.h"
#include "tests/support/RecordedDialogs.h"
#include "tests/tools/gui/SingleToolFixture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Ombrelix;
using namespace Ombrelix::TestSupport;

namespace {

// The three extents differ, so a mix-up of axes lands on another voxel.
Eigen::Vector3i const volumeSize(40, 36, 30);

/// The slice-interpolation tool on a volume of 40 x 36 x 30 voxels in two frames.
struct InterpolationTool : SingleToolFixture<SliceInterpolationAction>
{
    InterpolationTool() : SingleToolFixture(volumeSize, 2) {}

    // x runs fastest, then y, then z: (20, 18, 15) is element 20 + 40 * (18 + 36 * 15) = 22340.
    // There is no range check, and writing through the reference pays no heed to locked labels.
    std::uint8_t& at(int x, int y, int z, int frame = 0) const
    {
        return labels(frame)[std::size_t(x + volumeSize.x() * (y + volumeSize.y() * z))];
    }
    // The rim counts as inside: radius 8 about (20, 18) reaches from x = 12 to x = 28. Whatever
    // label stood there is overwritten, in frame 0.
    void disk(int z, int cx, int cy, double radius, std::uint8_t value) const
    {
        for (int y = 0; y < volumeSize.y(); ++y)
            for (int x = 0; x < volumeSize.x(); ++x)
                if (std::hypot(x - cx, y - cy) <= radius)
                    at(x, y, z) = value;
    }
    std::vector<std::uint8_t> frameValues(int frame) const { return {labels(frame), labels(frame) + voxelCount()}; }
    std::vector<std::string> levels() const { return undo.levelNames(0); }
};

}    // namespace

TEST(SliceInterpolationTool, AddsTheActiveLabelBetweenDrawnSlicesSparingLockedLabelsAsOneUndoLevel)
{
    InterpolationTool fixture;
    fixture.disk(10, 20, 18, 8, 1);
    fixture.disk(20, 20, 18, 10, 1);
    fixture.at(20, 18, 15) = 2;    // Spleen, locked below
    fixture.at(21, 18, 15) = 5;    // a value of no label, not locked
    fixture.at(3, 3, 15) = 2;      // outside the label's shape
    fixture.state.labelMapSettings.locked[2] = true;
    std::vector<std::uint8_t> const before = fixture.frameValues(0);
    std::vector<std::uint8_t> const otherFrame = fixture.frameValues(1);
    std::size_t const levelsBefore = fixture.levels().size();
    RecordedDialogs dialogs;

    fixture.tool.form().InterpolateButton->click();

    EXPECT_TRUE(dialogs.requests().empty()) << dialogs.seen().front().toStdString();
    // (20, 12) lies 6 voxels from the centre, inside both radius 8 and radius 10, so each slice of
    // the gap has to hold it.
    for (int z : {11, 15, 19})
        EXPECT_EQ(fixture.at(20, 12, z), 1) << "slice " << z;
    EXPECT_EQ(fixture.at(20, 18, 15), 2) << "locked label kept";
    EXPECT_EQ(fixture.at(21, 18, 15), 1) << "unlocked value taken over";
    EXPECT_EQ(fixture.at(3, 3, 15), 2);
    std::size_t const plane = std::size_t(volumeSize.x() * volumeSize.y());
    // The drawn slices, their outer neighbours and both ends of the volume must stay. One plane
    // has 1440 voxels, so slice 10 covers elements 14400 to 15839.
    for (int z : {0, 9, 10, 20, 21, 29})
        EXPECT_TRUE(std::equal(before.begin() + std::ptrdiff_t(z * plane), before.begin() + std::ptrdiff_t((z + 1) * plane),
                               fixture.labels(0) + z * plane))
            << "slice " << z << " changed";
    EXPECT_EQ(fixture.frameValues(1), otherFrame);
    // The nine filled slices together add one level.
    ASSERT_EQ(fixture.levels().size(), levelsBefore + 1);
    EXPECT_EQ(fixture.levels().back(), "3D Slice Interpolation (Label Liver)");
}

TEST(SliceInterpolationTool, ExplainsWhyNothingWasWrittenAndRecordsNothing)
{
    struct Case
    {
        char const* name;
        std::vector<std::size_t> active;
        std::function<void(InterpolationTool&)> draw;
        std::string message;
    };
    std::string const noSlice = "Slice Interpolation: No slice could be interpolated - please check that the active label is present in "
                                "non-successive slices.";
    Case const cases[] = {
        {"no active label", {}, [](InterpolationTool& f) { f.disk(10, 20, 18, 8, 1); }, "Error in Slice Interpolation: Please select an active label"},
        {"label not drawn", {2}, [](InterpolationTool& f) { f.disk(10, 20, 18, 8, 1); },
         "Error in Slice Interpolation: The selected label is not in the label map"},
        {"successive slices", {1}, [](InterpolationTool& f) {
             f.disk(10, 20, 18, 8, 1);
             f.disk(11, 20, 18, 8, 1);
         }, noSlice},
        // Everything the interpolation would add is locked: it differs from the drawing, yet writes no voxel.
        {"gap held by a locked label", {1}, [](InterpolationTool& f) {
             f.disk(10, 20, 18, 8, 1);
             f.disk(20, 20, 18, 8, 1);
             // Radius 10 against the drawn 8: the locked discs cover the whole shape that slices
             // 11 to 19 would receive.
             for (int z = 11; z < 20; ++z)
                 f.disk(z, 20, 18, 10, 2);
             f.state.labelMapSettings.locked[2] = true;
         }, noSlice},
    };
    for (Case const& c : cases)
    {
        InterpolationTool fixture;
        c.draw(fixture);
        fixture.state.labelMapSettings.active = c.active;
        std::vector<std::uint8_t> const before = fixture.frameValues(0);
        std::size_t const levelsBefore = fixture.levels().size();
        // A second witness beside the voxel copy: a run that writes nothing must not move the
        // timestamp either.
        std::uint64_t const stamp = fixture.dataSet->pixelwise()->dataTimestamp();
        RecordedDialogs dialogs;
        fixture.tool.runInterpolation();
        EXPECT_EQ(dialogs.seen(), std::vector<QString>{QString::fromStdString(c.message)}) << c.name;
        EXPECT_EQ(fixture.frameValues(0), before) << c.name;
        EXPECT_EQ(fixture.levels().size(), levelsBefore) << c.name;
        EXPECT_EQ(fixture.dataSet->pixelwise()->dataTimestamp(), stamp) << c.name;
    }
}

TEST(SliceInterpolationTool, IsOfferedForVolumesOnly)
{
    InterpolationTool volume;
    EXPECT_TRUE(volume.tool.isDataSetCompatible(*volume.dataSet));
    // Two frames do not make up for depth: a single slice leaves no gap to fill.
    SingleToolFixture<SliceInterpolationAction> flat({40, 36, 1}, 2);
    EXPECT_FALSE(flat.tool.isDataSetCompatible(*flat.dataSet));
}
