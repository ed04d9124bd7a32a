/*
 * Tests how a label map is created for an image, checked against it and converted to fit it. Most
 * tests start from a two-frame image, derive or build a label set, disturb it in a known way and
 * then read the verdict and the voxels. One test measures memory instead and shows that a map
 * nobody has painted is not read by the undo history or the statistics. Its steps depend on their
 * order, since a single early read or write would spoil the measurement.
 */
#include "sdk/seg/LabelMap.h"
#include "sdk/seg/LabelStatistics.h"
#include "sdk/seg/UndoRecorder.h"
#include "tests/sdk/seg/SegTestImages.h"
#include "tests/support/ResidentMemory.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Ombrelix;
using namespace Ombrelix::SegTest;
using Seg::LabelValidity;

namespace {

// All three sizes and all three spacings differ, so a mix-up of axes shows in the results.
Eigen::Vector3i const volume(4, 3, 2);
Eigen::Vector3d const volumeSpacing(0.5, 0.75, 2.0);

/// A two-frame float image with three channels, anisotropic spacing and a different pose per frame.
std::unique_ptr<SharedImageSet> twoFrameImage(Eigen::Vector3i const& dimensions = volume)
{
    auto image = std::make_unique<SharedImageSet>();
    image->setModality(Data::Modality::CT);
    // Three channels on purpose: a label map has a single channel, so the image's channel count
    // must not be carried over or compared.
    image->add(frame<float>(dimensions, {}, volumeSpacing, 3), pose(0.3, {0, 0, 1}, {10, -5, 2}));
    image->add(frame<float>(dimensions, {}, volumeSpacing, 3), pose(-0.2, {1, 1, 0}, {0, 4, 8}));
    // Focus on the second frame, so that a created map which merely starts at frame 0 can be told
    // apart.
    image->setFocus(1);
    return image;
}

/// Voxel i holds i % 7.
std::vector<std::uint8_t> pattern(Eigen::Vector3i const& dimensions)
{
    std::vector<std::uint8_t> voxels(std::size_t(dimensions.prod()));
    for (std::size_t i = 0; i < voxels.size(); ++i)
        voxels[i] = std::uint8_t(i % 7);
    return voxels;
}

}    // namespace

TEST(LabelMap, CompatibilityReportsTheFirstMismatch)
{
    using Change = std::function<void(SharedImageSet& labels)>;
    // std::function needs a callable that can be copied, which a captured unique_ptr would
    // prevent; the image therefore moves into a shared_ptr.
    auto replaceFrame = [](int index, std::unique_ptr<MemImage> image) {
        return [index, image = std::shared_ptr<MemImage>(std::move(image))](SharedImageSet& labels) {
            labels.get(index)->update(*image);
        };
    };
    // Changes frame 1 only, so a check that looked at the first frame alone would miss it.
    auto respace = [](Eigen::Vector3d spacing) {
        return [spacing](SharedImageSet& labels) { labels.img(1)->setSpacing(spacing, true); };
    };
    // The strict verdict includes the spacing, the lenient one ignores it; "other spacing" is the
    // one entry where the two differ.
    struct Case
    {
        char const* name;
        Change change;
        LabelValidity strict;
        LabelValidity lenient;
    };
    // Some entries break two rules at once to pin down the order of the checks. The signed 2 x 2 x
    // 2 frame is wrong in type and size and has to report the type; a lone 1 x 1 x 1 frame is
    // wrong in size and frame count and has to report the size.
    std::vector<Case> const cases{
        {"fitting map", [](SharedImageSet&) {}, LabelValidity::Valid, LabelValidity::Valid},
        {"other matrices", [](SharedImageSet& l) { l.setMatrix(pose(1.0, {0, 1, 0}, {3, 3, 3}), 0); },
         LabelValidity::Valid, LabelValidity::Valid},
        {"modality not label", [](SharedImageSet& l) { l.setModality(Data::Modality::NA); },
         LabelValidity::InvalidModality, LabelValidity::InvalidModality},
        {"16-bit frame", replaceFrame(1, frame<std::uint16_t>(volume, {}, volumeSpacing)),
         LabelValidity::NotUnsignedChar, LabelValidity::NotUnsignedChar},
        {"two channels", replaceFrame(0, frame<std::uint8_t>(volume, {}, volumeSpacing, 2)),
         LabelValidity::NotSingleChannel, LabelValidity::NotSingleChannel},
        {"pixel type before size", replaceFrame(0, frame<std::int8_t>({2, 2, 2}, {}, volumeSpacing)),
         LabelValidity::NotUnsignedChar, LabelValidity::NotUnsignedChar},
        {"other size", replaceFrame(1, frame<std::uint8_t>({4, 3, 3}, {}, volumeSpacing)),
         LabelValidity::ImageSizeMismatch, LabelValidity::ImageSizeMismatch},
        {"missing frame", [](SharedImageSet& l) { l.remove(1); },
         LabelValidity::FrameCountMismatch, LabelValidity::FrameCountMismatch},
        {"surplus frame", [](SharedImageSet& l) { l.add(frame<std::uint8_t>(volume, {}, volumeSpacing)); },
         LabelValidity::FrameCountMismatch, LabelValidity::FrameCountMismatch},
        {"size before frame count",
         [](SharedImageSet& l) {
             // Removing frame 1 first leaves frame 0 as the only one, which then gets the wrong
             // size.
             l.remove(1);
             l.get(0)->update(*frame<std::uint8_t>({1, 1, 1}));
         },
         LabelValidity::ImageSizeMismatch, LabelValidity::ImageSizeMismatch},
        {"other spacing", respace({0.5, 0.7, 2.0}), LabelValidity::WrongSpacing, LabelValidity::Valid},
        {"spacing within tolerance", respace({0.5 * (1 + 1e-7), 0.75, 2.0}), LabelValidity::Valid, LabelValidity::Valid},
    };
    auto const image = twoFrameImage();
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case alters its map, so it starts from a new one that is known to fit.
        auto labels = Seg::createCompatibleLabelMap(*image);
        c.change(*labels);
        EXPECT_EQ(Seg::isCompatibleLabelMap(*image, *labels, true), c.strict);
        EXPECT_EQ(Seg::isCompatibleLabelMap(*image, *labels, false), c.lenient);
    }
}

TEST(LabelMap, SliceSpacingOfSingleSliceImagesDoesNotCount)
{
    SharedImageSet image;
    image.add(frame<std::uint8_t>({5, 4, 1}, {}, {0.3, 0.3, 1.0}));
    auto labels = labelSet({5, 4, 1}, {});
    // With one slice there is no distance between slices, so 7.0 against 1.0 along z passes even
    // the strict check.
    labels->img()->setSpacing({0.3, 0.3, 7.0}, true);
    EXPECT_EQ(Seg::isCompatibleLabelMap(image, *labels, true), LabelValidity::Valid);
    // Here z agrees again and only y is off, 0.31 against 0.3, which shows that the in-plane
    // spacing still counts for a single slice.
    labels->img()->setSpacing({0.3, 0.31, 1.0}, true);
    EXPECT_EQ(Seg::isCompatibleLabelMap(image, *labels, true), LabelValidity::WrongSpacing);
}

TEST(LabelMap, CreatedMapsAreEmptyAndCompatible)
{
    auto const image = twoFrameImage();
    auto const labels = Seg::createCompatibleLabelMap(*image);
    ASSERT_EQ(labels->size(), 2);
    EXPECT_EQ(labels->modality(), Data::Modality::Label);
    // The focus comes from the image, which was set to its second frame.
    EXPECT_EQ(labels->focus(), 1);
    for (int f = 0; f < 2; ++f)
    {
        EXPECT_EQ(labels->matrix(f), image->matrix(f));
        EXPECT_EQ(labels->img(f)->descriptor().spacing(), volumeSpacing);
        EXPECT_EQ(values<std::uint8_t>(*labels->mem(f)), std::vector<std::uint8_t>(std::size_t(volume.prod()), 0));
    }
    EXPECT_EQ(Seg::isCompatibleLabelMap(*image, *labels, true), LabelValidity::Valid);

    // An image without frames is valid input: it yields a set without frames, not a null pointer,
    // and the two count as compatible.
    SharedImageSet const empty;
    auto const none = Seg::createCompatibleLabelMap(empty);
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(Seg::isCompatibleLabelMap(empty, *none, true), LabelValidity::Valid);
}

/// The label map of a large volume is the largest block that quick annotation adds to the image. Until it is painted
/// nothing may read it, not even to find out that it is empty: where the kernel maps no shared zero page, every page
/// read costs memory as a page written does. The undo history's first level and the label statistics pass over it.
TEST(LabelMap, AnEmptyMapIsNotReadUntilPainted)
{
    // 512 x 512 x 64 voxels of one byte make 16 MiB, large enough to stand out from the other
    // memory the process uses.
    Eigen::Vector3i const size(512, 512, 64);
    SharedImageSet image;
    // The image is filled before the first measurement, so its own pages are already part of the
    // baseline.
    image.add(frame<std::int16_t>(size, std::vector<std::int16_t>(std::size_t(size.prod()), 40)));
    std::size_t const before = TestSupport::residentBytes();
    auto const labels = Seg::createEmptyLabelMap(image);
    SharedImage& labelFrame = *labels->get(0);
    // This pointer is used again after the undo level is restored, so the test relies on the frame
    // keeping its buffer throughout.
    auto* voxels = static_cast<std::uint8_t*>(labelFrame.mem()->data());
    std::size_t const bytes = labelFrame.mem()->byteSize();

    // The frame has to answer this without looking at its voxels; the page count further down
    // would reveal a scan.
    EXPECT_TRUE(labelFrame.isAllZero());
    Seg::UndoRecorder recorder(*labels, std::size_t(1) << 30, {});
    recorder.recordUndoLevel("Load", 1000);
    auto const statistics = Seg::computeLabelStatistics(&image, {labels.get()}, nullptr, 0, nullptr);
    ASSERT_EQ(statistics.size(), 1u);
    EXPECT_TRUE(statistics[0].empty());
    // Has to follow the undo level and the statistics, whose reads it would detect, and precede
    // the first write to the map.
    EXPECT_EQ(TestSupport::touchedPages(voxels, bytes), 0u);
    // The limit is a quarter of the map, 4 MiB, so a full copy of 16 MiB in either place would
    // exceed it.
    EXPECT_LT(TestSupport::residentBytes() - before, bytes / 4) << "neither the map nor the undo history's copy of it";

    // The very last voxel is painted, so a scan that stops early would still take the map for
    // empty.
    voxels[bytes - 1] = 3;
    // The write went through a raw pointer, so the frame has to be told that its memory changed
    // before it is asked again.
    labelFrame.setDirtyMem();
    EXPECT_FALSE(labelFrame.isAllZero());
    auto const painted = Seg::computeLabelStatistics(&image, {labels.get()}, nullptr, 0, nullptr);
    ASSERT_EQ(painted.size(), 1u);
    // This count looks up label 3 in the map of statistics; the count in the next check is the
    // number of its voxels.
    ASSERT_EQ(painted[0].count(3), 1u);
    EXPECT_EQ(painted[0].at(3).count, 1u);
    EXPECT_DOUBLE_EQ(painted[0].at(3).mean, 40.0);
    recorder.recordUndoLevel("Paint", 2000);
    // Going back to level 0 has to clear the painted voxel although the first level was recorded
    // without reading the map.
    ASSERT_EQ(recorder.restoreUndoLevel(0), 0);
    EXPECT_EQ(voxels[bytes - 1], 0) << "the first level is the empty map";
}

TEST(LabelMap, EnsureConvertsTypeChannelsModalityAndGeometryOfSameSizedFrames)
{
    auto const image = twoFrameImage();
    SharedImageSet labels;
    // 16-bit with two channels: the first channel counts; values are clamped into the byte range.
    std::vector<std::uint16_t> twoChannels(std::size_t(volume.prod()) * 2, 9);
    // Channels are interleaved, so index 2 is the first channel of voxel 1. Its 700 becomes 255,
    // while the 9 at index 1 belongs to the second channel and is dropped.
    twoChannels[0] = 3;
    twoChannels[2] = 700;
    labels.add(frame<std::uint16_t>(volume, twoChannels, {1, 1, 1}, 2));
    // 2.6 comes out as 3, so fractions are rounded and not cut off; the negative value ends at 0.
    std::vector<float> floats(std::size_t(volume.prod()), 2.6f);
    floats[1] = -4.0f;
    labels.add(frame<float>(volume, floats));

    EXPECT_EQ(Seg::ensureCompatibleLabelMap(*image, labels), LabelValidity::Valid);
    EXPECT_EQ(labels.modality(), Data::Modality::Label);
    auto const first = values<std::uint8_t>(*labels.mem(0));
    ASSERT_EQ(first.size(), std::size_t(volume.prod()));
    EXPECT_EQ(first[0], 3);
    EXPECT_EQ(first[1], 255);
    EXPECT_EQ(first[2], 9);
    auto const second = values<std::uint8_t>(*labels.mem(1));
    EXPECT_EQ(second[0], 3);
    EXPECT_EQ(second[1], 0);
    for (int f = 0; f < 2; ++f)
    {
        // The labels were added without a matrix and with unit spacing, so both have to come from
        // the image.
        EXPECT_EQ(labels.matrix(f), image->matrix(f));
        EXPECT_EQ(labels.img(f)->descriptor().spacing(), volumeSpacing);
    }
}

TEST(LabelMap, EnsureMatchesTheFrameCount)
{
    auto const image = twoFrameImage();
    // A missing frame is appended as an empty one, and the voxels already there stay as they are.
    auto single = labelSet(volume, pattern(volume));
    EXPECT_EQ(Seg::ensureCompatibleLabelMap(*image, *single), LabelValidity::Valid);
    ASSERT_EQ(single->size(), 2);
    EXPECT_EQ(values<std::uint8_t>(*single->mem(0)), pattern(volume));
    EXPECT_EQ(values<std::uint8_t>(*single->mem(1)), std::vector<std::uint8_t>(std::size_t(volume.prod()), 0));

    // Surplus frames go from the end; the pattern in frame 0 shows which ones were kept.
    auto three = labelSet(volume, pattern(volume));
    three->add(frame<std::uint8_t>(volume));
    three->add(frame<std::uint8_t>(volume));
    EXPECT_EQ(Seg::ensureCompatibleLabelMap(*image, *three), LabelValidity::Valid);
    EXPECT_EQ(three->size(), 2);
    EXPECT_EQ(values<std::uint8_t>(*three->mem(0)), pattern(volume));
}

TEST(LabelMap, EnsureResamplesFramesOfAnotherSizeInWorldSpace)
{
    // The image: 8 x 6 voxels of 1 mm. The labels cover the same box with 4 x 3 voxels of 2 mm; their first voxel's
    // centre lies half a voxel of the image further, so every label voxel covers exactly 2 x 2 image voxels.
    SharedImageSet image;
    Eigen::Matrix4d const placement = pose(0.4, {0, 0, 1}, {20, 30, 40});
    image.add(frame<std::int16_t>({8, 6, 1}), placement);
    std::vector<std::uint8_t> coarse{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    auto labels = labelSet({4, 3, 1}, coarse);
    labels->img()->setSpacing({2, 2, 1}, true);
    // The shift is multiplied from the right, so it applies along the image's own axes before the
    // rotation. The first 2 mm voxel spans -0.5 to 1.5 mm and is centred at 0.5, over the image
    // voxels centred at 0 and 1.
    labels->setMatrix(placement * pose(0, {0, 0, 1}, {0.5, 0.5, 0}));

    EXPECT_EQ(Seg::isCompatibleLabelMap(image, *labels, false), LabelValidity::ImageSizeMismatch);
    EXPECT_EQ(Seg::ensureCompatibleLabelMap(image, *labels), LabelValidity::Valid);
    auto const fine = values<std::uint8_t>(*labels->mem());
    ASSERT_EQ(fine.size(), 48u);
    // Integer division finds the covering label voxel: x = 5, y = 3 gives (3 / 2) * 4 + 5 / 2 = 6,
    // whose label is 7.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(fine[std::size_t(y * 8 + x)], coarse[std::size_t((y / 2) * 4 + x / 2)]) << x << "," << y;
    // After resampling the map lies on the image's grid, so the half-voxel shift is gone from its
    // matrix.
    EXPECT_TRUE(labels->matrix().isApprox(placement));
}
