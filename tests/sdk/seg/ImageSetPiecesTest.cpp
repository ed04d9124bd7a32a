/*
 * Checks two operations on image sets: splitting a set into one set per frame, and dropping the
 * frames whose label map is empty. The inputs are tiny sets whose voxel values and x position both
 * identify the frame, so each result can be traced back to its origin after compute(). Splitting
 * leaves its input whole and hands over new sets through takeOutput(), whereas removal shrinks the
 * two sets it was given and reports the surviving original indices in keptIndices().
 */
#include "sdk/seg/RemoveUnlabelledImagesAlgorithm.h"
#include "sdk/seg/SplitImageSetAlgorithm.h"
#include "tests/sdk/seg/SegTestImages.h"

#include <gtest/gtest.h>

using namespace Ombrelix;
using namespace Ombrelix::SegTest;

namespace {

/// Frame f of a 2 x 1 set holds the values `perFrame[f]`; frame f is placed at x = f.
std::unique_ptr<SharedImageSet> frames(std::vector<std::vector<std::uint8_t>> const& perFrame)
{
    auto set = std::make_unique<SharedImageSet>();
    for (std::size_t f = 0; f < perFrame.size(); ++f)
        set->add(frame<std::uint8_t>({2, 1, 1}, perFrame[f]), pose(0, Eigen::Vector3d::UnitZ(), {double(f), 0, 0}));
    return set;
}

}    // namespace

TEST(SplitImageSetAlgorithm, GivesOneCopiedSetPerFrame)
{
    auto input = frames({{1, 2}, {3, 4}, {5, 6}});
    input->setName("series");
    input->setModality(Data::Modality::Label);
    Algorithm* created = nullptr;
    ASSERT_TRUE(SplitImageSetAlgorithm::createCompatible(DataList{input.get()}, &created));
    std::unique_ptr<Algorithm> split(created);
    split->compute();
    ASSERT_EQ(split->status(), Algorithm::Success);
    auto pieces = split->takeOutput().extractAllImages();
    ASSERT_EQ(pieces.size(), 3u);
    for (int f = 0; f < 3; ++f)
    {
        SharedImageSet const& piece = *pieces[std::size_t(f)];
        ASSERT_EQ(piece.size(), 1);
        EXPECT_EQ(piece.name(), "series");
        EXPECT_EQ(piece.modality(), Data::Modality::Label);
        EXPECT_EQ(piece.matrix(0), input->matrix(f));
        EXPECT_EQ(values<std::uint8_t>(*piece.mem(0)), values<std::uint8_t>(*input->mem(f)));
        // Different addresses with equal values show that the voxels were copied, so a piece does
        // not share memory with the input.
        EXPECT_NE(piece.mem(0), input->mem(f));
    }
    EXPECT_EQ(input->size(), 3);

    auto other = frames({{1, 2}});
    EXPECT_FALSE(SplitImageSetAlgorithm::createCompatible(DataList{input.get(), other.get()}, nullptr));
}

TEST(RemoveUnlabelledImagesAlgorithm, DropsEmptyFramesUnlessKept)
{
    auto images = frames({{10, 10}, {11, 11}, {12, 12}, {13, 13}, {14, 14}});
    auto labels = frames({{0, 1}, {0, 0}, {2, 0}, {0, 0}, {0, 0}});
    RemoveUnlabelledImagesAlgorithm remove(images.get(), labels.get());
    // There are four flags for five frames, and frame 4, which has no flag, counts as not kept.
    // Frames 0 and 2 stay for their labels and frame 3 for its flag, while 1 and 4 go.
    remove.setKeepImages({false, false, false, true});
    remove.compute();
    ASSERT_EQ(remove.status(), Algorithm::Success);
    EXPECT_EQ(remove.keptIndices(), (std::vector<int>{0, 2, 3}));
    ASSERT_EQ(images->size(), 3);
    ASSERT_EQ(labels->size(), 3);
    for (int i = 0; i < 3; ++i)
    {
        // Maps the new position to the old one: i = 1 gives 2, so the image must hold 12 and both
        // matrices must have x = 2.
        int const was = remove.keptIndices()[std::size_t(i)];
        EXPECT_EQ(values<std::uint8_t>(*images->mem(i))[0], 10 + was);
        EXPECT_EQ(images->matrix(i)(0, 3), was);
        EXPECT_EQ(labels->matrix(i)(0, 3), was);
    }
}

TEST(RemoveUnlabelledImagesAlgorithm, CanRemoveEverythingAndRefusesMismatchedSets)
{
    auto images = frames({{1, 1}, {2, 2}});
    auto labels = frames({{0, 0}, {0, 0}});
    RemoveUnlabelledImagesAlgorithm all(images.get(), labels.get());
    all.compute();
    EXPECT_EQ(all.status(), Algorithm::Success);
    EXPECT_TRUE(images->empty());
    EXPECT_TRUE(all.keptIndices().empty());

    auto more = frames({{1, 1}, {2, 2}, {3, 3}});
    auto fewer = frames({{0, 0}});
    // Three images against one label frame cannot be paired, so compute() must stop before it
    // removes anything.
    RemoveUnlabelledImagesAlgorithm mismatched(more.get(), fewer.get());
    mismatched.compute();
    EXPECT_EQ(mismatched.status(), Algorithm::InvalidInput);
    EXPECT_EQ(more->size(), 3);
}
