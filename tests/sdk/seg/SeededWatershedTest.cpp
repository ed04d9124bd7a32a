/*
 * Runs the seeded watershed on a small synthetic slice and checks three things: that its labels
 * overlap those of skimage, that seeds and locked labels keep their voxels, and which stop reason
 * each choice of seeds gives. The tests build the same phantom, edit its seeds where needed and
 * hand it over with an abort flag that is set before the call or not at all. The reference comes
 * from a Python process fed through standard input, so that comparison needs numpy and skimage on
 * the machine.
 */
#include "sdk/seg/SeededWatershed.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Ombrelix::Seg {
namespace {

/// Two bright blobs on a dark, slightly noisy background (64 x 48), with a scribble in each blob (labels 1 and 2)
/// and background seeds along the border.
WatershedRegion twoBlobs()
{
    WatershedRegion region;
    region.dimensions = {64, 48, 1};
    region.image.resize(64 * 48);
    region.labels.assign(64 * 48, 0);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
        {
            std::size_t const i = std::size_t(x + 64 * y);
            double const a = std::hypot(x - 18, y - 24), b = std::hypot(x - 44, y - 22);
            // The discs never touch: their centres lie hypot(26, 2) = 26.1 pixels apart and the
            // radii add up to 18. The ripple of at most 3 keeps the background from being flat,
            // yet stays far below the steps of 100 and 80 at the discs' edges.
            region.image[i] = float((a < 10 ? 100.0 : 0.0) + (b < 8 ? 80.0 : 0.0) + 3.0 * std::sin(x * 1.7 + y * 2.3));
            if (std::abs(x - 18) <= 3 && y == 24)
                region.labels[i] = 1;
            if (x == 44 && std::abs(y - 22) <= 2)
                region.labels[i] = 2;
            if (x == 0 || y == 0 || x == 63 || y == 47)
                region.labels[i] = backgroundSeedValue;
        }
    return region;
}

// Dice overlap of one label: twice the voxels that both maps give it, divided by the sum of its
// voxels in each. With 300 shared voxels out of 310 and 314 this is 600 / 624 = 0.96. A label
// missing from both maps counts as full agreement. `b` is indexed up to the size of `a`, so it
// must be at least as long.
double labelDice(std::vector<std::uint8_t> const& a, std::vector<std::uint8_t> const& b, std::uint8_t label)
{
    double both = 0, count = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        both += a[i] == label && b[i] == label;
        count += (a[i] == label) + (b[i] == label);
    }
    return count > 0 ? 2 * both / count : 1.0;
}

TEST(SeededWatershed, AgreesWithSkimageOnTheSameGradientAndMarkers)
{
    WatershedRegion const region = twoBlobs();
    std::atomic<bool> abort{false};
    WatershedOutcome const outcome = seededWatershed(region, abort);
    ASSERT_EQ(outcome.stop, WatershedStop::Completed);

    std::vector<float> const gradient = watershedGradient(region);
    // The script splits its input by position: first 64 * 48 floats (12288 bytes), then one byte
    // per label. The order of the two appends and the slice bounds in the script have to change
    // together.
    QByteArray input(reinterpret_cast<char const*>(gradient.data()), int(gradient.size() * sizeof(float)));
    input.append(reinterpret_cast<char const*>(region.labels.data()), int(region.labels.size()));
    auto const result = TestSupport::runPython(R"(
import sys, numpy as np
from skimage.segmentation import watershed
data = sys.stdin.buffer.read()
n = 64 * 48
gradient = np.frombuffer(data[:4 * n], dtype='<f4').reshape(48, 64)
markers = np.frombuffer(data[4 * n:], dtype=np.uint8).reshape(48, 64).astype(np.int32)
labels = watershed(gradient, markers, connectivity=2)
labels[labels == 253] = 0
sys.stdout.buffer.write(labels.astype(np.uint8).tobytes())
)",
                                               {}, input);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // labelDice indexes the reference by the size of our labels, so a shorter answer has to end
    // the test here.
    ASSERT_EQ(result.output.size(), region.labels.size());
    std::vector<std::uint8_t> const reference(result.output.begin(), result.output.end());
    std::vector<std::uint8_t> ours = outcome.labels;
    for (std::uint8_t& value : ours)
        value = value == backgroundSeedValue ? 0 : value;
    for (std::uint8_t label : {1, 2})
        EXPECT_GE(labelDice(ours, reference, label), 0.95) << int(label);
    // Each label fills its blob (radius 10 and 8) and no more.
    EXPECT_NEAR(double(std::count(ours.begin(), ours.end(), 1)), M_PI * 100, 40);
    // The disc areas are about 314 and 201 pixels, so label 1 may have 274 to 354 and label 2 166
    // to 236. A flood leaking into the background would exceed this.
    EXPECT_NEAR(double(std::count(ours.begin(), ours.end(), 2)), M_PI * 64, 35);
}

TEST(SeededWatershed, LockedLabelsAndBackgroundSeedsKeepTheirVoxels)
{
    WatershedRegion region = twoBlobs();
    // A locked label 5 covers part of the first blob.
    for (int y = 14; y < 20; ++y)
        for (int x = 10; x < 26; ++x)
            region.labels[std::size_t(x + 64 * y)] = 5;
    // The locked box spans rows 14 to 19 and leaves the scribble in row 24 intact, so label 1
    // still has seeds of its own.
    region.locked[5] = true;
    std::atomic<bool> abort{false};
    WatershedOutcome const outcome = seededWatershed(region, abort);
    ASSERT_EQ(outcome.stop, WatershedStop::Completed);
    for (std::size_t i = 0; i < region.labels.size(); ++i)
    {
        if (region.labels[i] == 5 || region.labels[i] == backgroundSeedValue)
        {
            ASSERT_EQ(outcome.labels[i], region.labels[i]) << i;
        }
        ASSERT_NE(outcome.labels[i], 254) << i;
    }
}

TEST(SeededWatershed, StopReasons)
{
    struct Case
    {
        char const* name;
        bool backgroundSeeds;
        bool labelSeeds;
        bool abort;
        WatershedStop expected;
    };
    for (Case const& c : {Case{"no background seeds", false, true, false, WatershedStop::NeedBackgroundSeeds},
                          Case{"no label seeds", true, false, false, WatershedStop::NeedTwoLabels},
                          Case{"neither", false, false, false, WatershedStop::NeedBackgroundSeeds},
                          Case{"aborted", true, true, true, WatershedStop::Aborted},
                          Case{"both", true, true, false, WatershedStop::Completed}})
    {
        SCOPED_TRACE(c.name);
        WatershedRegion region = twoBlobs();
        for (std::uint8_t& value : region.labels)
            if ((value == backgroundSeedValue && !c.backgroundSeeds) || ((value == 1 || value == 2) && !c.labelSeeds))
                value = 0;
        // The flag is raised before the call, so the aborted case does not depend on timing. With
        // neither kind of seed, the missing background is the reason reported.
        std::atomic<bool> abort{c.abort};
        WatershedOutcome const outcome = seededWatershed(region, abort);
        EXPECT_EQ(outcome.stop, c.expected);
        // Labels come back only from a completed run; the other stop reasons must leave them
        // empty.
        EXPECT_EQ(outcome.labels.empty(), c.expected != WatershedStop::Completed);
    }
}

}    // namespace
}    // namespace Ombrelix::Seg
