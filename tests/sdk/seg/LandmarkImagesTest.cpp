/*
 * Tests three algorithms that produce images: drawing landmarks as blobs on a grid, joining the
 * channels of two images, and merging label maps. Each one is built from its inputs, computed
 * once, asked for its status and only then for its output. The blobs are compared with distances
 * that numpy computes in world space, the other results with short lists that can be followed by
 * hand. Inputs that do not fit together have to end in an invalid-input status.
 */
#include "sdk/seg/LabelOperationsAlgorithm.h"
#include "sdk/seg/LandmarksToImageAlgorithm.h"
#include "sdk/seg/MergeChannelsAlgorithm.h"
#include "tests/sdk/seg/SegTestImages.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace Ombrelix;
using namespace Ombrelix::SegTest;

namespace {

// The numpy script repeats this grid size and spacing, so both places have to change together.
std::unique_ptr<SharedImageSet> reference(Eigen::Matrix4d const& matrix)
{
    auto set = std::make_unique<SharedImageSet>();
    set->add(frame<std::int16_t>({14, 11, 9}, {}, Eigen::Vector3d(0.7, 1.0, 1.6)), matrix);
    return set;
}

// The settings have to be made before compute. Each inner list of points becomes one frame of the
// output, and the caller owns the returned set.
std::unique_ptr<SharedImageSet> draw(SharedImageSet const& grid, std::vector<std::vector<Eigen::Vector3d>> points, int mode,
                                     double radius, bool sharp)
{
    LandmarksToImageAlgorithm landmarks(&grid, std::move(points));
    landmarks.setMode(mode);
    landmarks.setRadius(radius);
    landmarks.setSharp(sharp);
    landmarks.compute();
    EXPECT_EQ(landmarks.status(), Algorithm::Success);
    return landmarks.takeOutput().extractFirstImage();
}

}    // namespace

// Blobs on a rotated, anisotropic grid against a numpy computation of every voxel centre's world distance.
TEST(LandmarksToImageAlgorithm, BlobsMatchWorldDistancesComputedByNumpy)
{
    Eigen::Matrix4d const matrix = pose(0.7, Eigen::Vector3d(1, -2, 0.5), {-3, 4, 2});
    auto grid = reference(matrix);
    // The position lies between voxel centres, so the distances do not come out symmetric around a
    // voxel.
    Eigen::Vector3d const centre = grid->get(0)->pixelToWorld(Eigen::Vector3d(6.3, 4.8, 4.1));
    Eigen::Vector3d const other = grid->get(0)->pixelToWorld(Eigen::Vector3d(2, 2, 2));
    double const radius = 2.2;
    struct Case
    {
        int mode;
        bool sharp;
        char const* formula;
    };
    // A sharp blob in mode 3 has the same shape as one in mode 0. Without sharp edges it is a
    // Gaussian with the radius as its sigma, cut off at three radii, here 6.6.
    for (Case const c : {Case{0, false, "np.where(d <= r, 1.0, 0.0)"}, Case{3, true, "np.where(d <= r, 1.0, 0.0)"},
                         Case{3, false, "np.where(d <= 3 * r, np.exp(-d * d / (2 * r * r)), 0.0)"}})
    {
        // The first list is empty, so frame 0 has to exist and stay zero while both points are
        // drawn in frame 1.
        auto output = draw(*grid, {{}, {centre, other}}, c.mode, radius, c.sharp);
        ASSERT_TRUE(output);
        ASSERT_EQ(output->size(), 2);
        EXPECT_EQ(output->matrix(1), matrix);
        std::ostringstream arguments;
        // 17 significant digits carry a double through text without loss, so the script works with
        // the very same numbers.
        arguments.precision(17);
        // Only the upper three rows are passed, row by row. With two points of three coordinates
        // and the radius that makes 19 numbers, the last at index 18.
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 4; ++k)
                arguments << matrix(r, k) << ' ';
        arguments << centre.transpose() << ' ' << other.transpose() << ' ' << radius;
        // An empty first argument fills argv[1], so the numbers arrive in argv[2]. The script
        // prints with x running fastest, which is the order of the voxel index in the loop below.
        auto const result = TestSupport::runPython(R"(
import sys, numpy as np
v = [float(a) for a in sys.argv[2].split()]
m = np.array(v[:12]).reshape(3, 4); points = [np.array(v[12:15]), np.array(v[15:18])]; r = v[18]
z, y, x = np.meshgrid(np.arange(9), np.arange(11), np.arange(14), indexing='ij')
physical = np.stack([x * 0.7, y * 1.0, z * 1.6], axis=-1)
world = physical @ m[:, :3].T + m[:, 3]
d = np.min([np.linalg.norm(world - p, axis=-1) for p in points], axis=0)
out = )" + std::string(c.formula) + R"(
sys.stdout.write(' '.join('%.6f' % x for x in out.ravel()))
)",
                                                   {"", QString::fromStdString(arguments.str())});
        ASSERT_EQ(result.exitCode, 0) << result.output;
        std::istringstream expected(result.output);
        MemImage const& blobs = *output->mem(1);
        EXPECT_EQ(blobs.type(), c.mode == 0 ? PixelType::UByte : PixelType::Float);
        // In mode 0 the voxels hold the frame's index plus one, so 2 in the second frame; in mode
        // 3 the values peak at 1.
        double const inside = c.mode == 0 ? 2.0 : 1.0;
        int set = 0;
        for (std::size_t i = 0; i < blobs.elementCount(); ++i)
        {
            double reference = 0;
            ASSERT_TRUE(expected >> reference);
            ASSERT_NEAR(blobs.valueAsDouble(i), reference * inside, 1e-5) << "mode " << c.mode << " voxel " << i;
            set += blobs.valueAsDouble(i) > 0;
            ASSERT_EQ(output->mem(0)->valueAsDouble(i), 0);
        }
        // Guards against an empty success: two images of zeros would pass the comparison above.
        EXPECT_GT(set, 20);
    }
}

TEST(LandmarksToImageAlgorithm, KeepsTinyBlobsAndIgnoresPointsOutside)
{
    auto grid = reference(Eigen::Matrix4d::Identity());
    // The first point lies at voxel position (3.2, 5, 2), 0.14 from the nearest centre and so far
    // outside its own radius of 0.01, yet that one voxel has to be set. The distant, huge and NaN
    // coordinates must neither set a voxel nor make the run fail.
    auto output = draw(*grid,
                       {{Eigen::Vector3d(0.7 * 3.2, 5, 1.6 * 2), Eigen::Vector3d(-50, 0, 0), Eigen::Vector3d(1e300, 0, 0),
                         Eigen::Vector3d(std::nan(""), 0, 0)}},
                       0, 0.01, true);
    ASSERT_TRUE(output);
    auto const voxels = values<std::uint8_t>(*output->mem(0));
    EXPECT_EQ(std::count(voxels.begin(), voxels.end(), 1), 1);
    EXPECT_EQ(output->mem(0)->typed<std::uint8_t>()->getValue(3, 5, 2), 1);
}

TEST(MergeChannelsAlgorithm, AppendsTheSecondSetsChannelsPerVoxel)
{
    auto first = std::make_unique<SharedImageSet>();
    // Two voxels with two channels each: (1, 2) and (3, 4). The 9 and 8 of the second set follow
    // as third channel of each voxel, and the matrix comes from the first set.
    first->add(frame<float>({2, 1, 1}, {1, 2, 3, 4}, Eigen::Vector3d::Ones(), 2), pose(0.2, Eigen::Vector3d::UnitZ(), {1, 0, 0}));
    auto second = std::make_unique<SharedImageSet>();
    second->add(frame<float>({2, 1, 1}, {9, 8}));
    MergeChannelsAlgorithm merge(first.get(), second.get());
    merge.compute();
    ASSERT_EQ(merge.status(), Algorithm::Success);
    auto output = merge.takeOutput().extractFirstImage();
    ASSERT_TRUE(output);
    EXPECT_EQ(output->img(0)->channels(), 3);
    EXPECT_EQ(values<float>(*output->mem(0)), (std::vector<float>{1, 2, 9, 3, 4, 8}));
    EXPECT_EQ(output->matrix(0), first->matrix(0));

    // Same size but bytes instead of floats: differing pixel types are rejected and not converted.
    auto bytes = std::make_unique<SharedImageSet>();
    bytes->add(frame<std::uint8_t>({2, 1, 1}));
    MergeChannelsAlgorithm mismatched(first.get(), bytes.get());
    mismatched.compute();
    EXPECT_EQ(mismatched.status(), Algorithm::InvalidInput);
}

TEST(LabelOperationsAlgorithm, MergeLetsEarlierMapsWinOverlaps)
{
    // Read per voxel, the first map that is not zero decides: voxel 0 holds 1, 2, 3 and becomes 1,
    // voxel 1 holds 0, 2, 3 and becomes 2, voxel 3 holds 0, 0, 3 and becomes 3.
    auto a = labelSet({4, 1, 1}, {1, 0, 1, 0});
    auto b = labelSet({4, 1, 1}, {2, 2, 0, 0});
    auto c = labelSet({4, 1, 1}, {3, 3, 3, 3});
    LabelOperationsAlgorithm merge({a.get(), b.get(), c.get()});
    merge.compute();
    ASSERT_EQ(merge.status(), Algorithm::Success);
    auto output = merge.takeOutput().extractFirstImage();
    ASSERT_TRUE(output);
    EXPECT_EQ(output->modality(), Data::Modality::Label);
    EXPECT_EQ(values<std::uint8_t>(*output->mem(0)), (std::vector<std::uint8_t>{1, 2, 1, 3}));
    // The first input has to be unchanged, so the merge may not write its result into it.
    EXPECT_EQ(values<std::uint8_t>(*a->mem(0)), (std::vector<std::uint8_t>{1, 0, 1, 0}));

    // A single extra voxel in x is enough for the sizes to disagree, and the merge has to refuse.
    auto wider = labelSet({5, 1, 1}, {});
    LabelOperationsAlgorithm mismatched({a.get(), wider.get()});
    mismatched.compute();
    EXPECT_EQ(mismatched.status(), Algorithm::InvalidInput);
}
