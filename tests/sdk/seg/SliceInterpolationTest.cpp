/*
 * Checks that interpolation fills the gap between drawn slices of a label map, measured against a
 * scipy script given the same voxels and against the full sphere from which the slices were taken.
 * Masks are flat byte vectors in which x runs fastest, then y, then z. One helper passes a mask
 * through the algorithm, another through raw files to the script, and the resulting masks are
 * compared by Dice overlap, over the whole volume or over chosen slices.
 */
#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/LabelMapInterpolationAlgorithm.h"
#include "tests/sdk/seg/SegTestImages.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <functional>

using namespace Ombrelix;

namespace {

using BinaryVoxels = std::vector<std::uint8_t>;

// Sizes and spacings go to the script in the order z, y, x, the shape of a numpy array whose last
// axis runs fastest, while the Eigen vectors hold x, y, z. The temporary folder removes both raw
// files on return.
BinaryVoxels scipyInterpolated(Eigen::Vector3i const& size, Eigen::Vector3d const& spacing, BinaryVoxels const& input)
{
    QTemporaryDir folder;
    QString const in = folder.filePath("in.raw"), out = folder.filePath("out.raw");
    QFile file(in);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<char const*>(input.data()), qint64(input.size()));
    // Closing flushes the buffered bytes; the script could otherwise read a file that is still
    // incomplete.
    file.close();
    // The same method written with scipy.
    TestSupport::ProcessResult const python = TestSupport::runProcess(
        "/usr/bin/python3", {TestSupport::sourceDir() + "/tests/sdk/seg/interpolation_reference.py", in, out, QString::number(size.z()),
                             QString::number(size.y()), QString::number(size.x()), QString::number(spacing.z()), QString::number(spacing.y()),
                             QString::number(spacing.x())});
    EXPECT_EQ(python.exitCode, 0) << python.output;
    QFile result(out);
    // Without an output file the mask is empty; the expectation on the exit code above reports the
    // script's own failure.
    if (!result.open(QIODevice::ReadOnly))
        return {};
    QByteArray const bytes = result.readAll();
    return BinaryVoxels(bytes.begin(), bytes.end());
}

BinaryVoxels interpolatedHere(Eigen::Vector3i const& size, Eigen::Vector3d const& spacing, BinaryVoxels const& input)
{
    auto labels = SegTest::labelSet(size, input);
    // The spacing has to be on the image before the algorithm runs, so that it works with the same
    // voxel size as the script.
    labels->mem(0)->setSpacing(spacing, true);
    LabelMapInterpolationAlgorithm algorithm(*labels);
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), Algorithm::Success);
    std::unique_ptr<SharedImageSet> const output = algorithm.takeOutput().extractFirstImage();
    return output ? SegTest::values<std::uint8_t>(*output->mem(0)) : BinaryVoxels();
}

// Dice overlap of the nonzero voxels, limited to the indices that `counted` accepts if it is
// given. Nothing set in either mask gives 1.0, while a single voxel set in only one of them gives
// 0. The first test relies on this to prove slices empty by comparing them with a zero mask.
double diceOf(BinaryVoxels const& a, BinaryVoxels const& b, std::function<bool(std::size_t)> const& counted = {})
{
    double both = 0, total = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (!counted || counted(i))
        {
            both += (a[i] != 0 && b[i] != 0) ? 2 : 0;
            total += (a[i] != 0) + (b[i] != 0);
        }
    return total == 0 ? 1.0 : both / total;
}

/// Voxels inside an ellipse of each slice from `slices`, centre and radii (in voxels) given per slice.
BinaryVoxels ellipsesOn(Eigen::Vector3i const& size, std::vector<std::pair<int, Eigen::Vector4d>> const& slices)
{
    // A shape holds centre x, centre y, radius x and radius y. {18, 17, 7, 9} on slice 10 thus
    // sets x = 11 to 25 in row 17, edge included. Slices not listed stay zero.
    BinaryVoxels mask(std::size_t(size.prod()), 0);
    for (auto const& [z, shape] : slices)
        for (int y = 0; y < size.y(); ++y)
            for (int x = 0; x < size.x(); ++x)
                if (std::pow((x - shape[0]) / shape[2], 2) + std::pow((y - shape[1]) / shape[3], 2) <= 1.0)
                    mask[std::size_t(x + size.x() * (y + size.y() * z))] = 1;
    return mask;
}

}    // namespace

TEST(LabelMapInterpolation, FillsTheSlicesBetweenTwoDrawnOnesAsTheScipyMethodDoes)
{
    Eigen::Vector3i const size(40, 36, 30);
    Eigen::Vector3d const spacing(0.8, 0.8, 2.0);
    BinaryVoxels const input = ellipsesOn(size, {{10, {18, 17, 7, 9}}, {20, {22, 18, 12, 10}}});
    BinaryVoxels const ours = interpolatedHere(size, spacing, input);
    BinaryVoxels const fromScipy = scipyInterpolated(size, spacing, input);
    // diceOf stops at the end of the shorter mask and gives 1.0 if it counted nothing, so the
    // lengths are settled before any overlap is judged.
    ASSERT_EQ(ours.size(), input.size());
    ASSERT_EQ(fromScipy.size(), input.size());
    std::size_t const plane = std::size_t(size.x() * size.y());
    for (int z = 0; z < size.z(); ++z)
    {
        // A slice has 40 * 36 = 1440 voxels, so dividing a flat index by that gives its slice:
        // 14400 is the first voxel of slice 10.
        auto const inSlice = [&](std::size_t i) { return i / plane == std::size_t(z); };
        if (z >= 10 && z <= 20)
            EXPECT_GE(diceOf(ours, fromScipy, inSlice), 0.97) << "slice " << z;
        else
            EXPECT_EQ(diceOf(ours, BinaryVoxels(ours.size(), 0), inSlice), 1.0) << "slice " << z << " should stay empty";
    }
    // The drawn slices come back as drawn.
    auto const drawnSlices = [&](std::size_t i) { return i / plane == 10 || i / plane == 20; };
    EXPECT_EQ(diceOf(ours, input, drawnSlices), 1.0);
}

TEST(LabelMapInterpolation, RebuildsASphereDrawnOnEveryFifthSlice)
{
    Eigen::Vector3i const size(48, 48, 48);
    Eigen::Vector3d const spacing(1.0, 1.0, 1.0);
    double const radius = 18.0;
    Eigen::Vector3d const centre(23.5, 24.0, 24.5);
    BinaryVoxels sphere(std::size_t(size.prod()), 0);
    BinaryVoxels everyFifth = sphere;
    for (int z = 0, i = 0; z < size.z(); ++z)
        for (int y = 0; y < size.y(); ++y)
            for (int x = 0; x < size.x(); ++x, ++i)
                if ((Eigen::Vector3d(x, y, z) - centre).norm() <= radius)
                {
                    sphere[std::size_t(i)] = 1;
                    everyFifth[std::size_t(i)] = z % 5 == 0 ? 1 : 0;
                }
    BinaryVoxels const ours = interpolatedHere(size, spacing, everyFifth);
    // The sphere covers slices 7 to 42, but the drawn ones run from 10 to 40. The caps beyond them
    // have no second slice to interpolate towards, hence a lower bound here than against scipy,
    // which gets the same input.
    EXPECT_GE(diceOf(ours, sphere), 0.9);
    EXPECT_GE(diceOf(ours, scipyInterpolated(size, spacing, everyFifth)), 0.97);
}

TEST(LabelMapInterpolation, RefusesWhatItCannotReadAndLeavesSingleSlicesAlone)
{
    SharedImageSet empty;
    LabelMapInterpolationAlgorithm nothing(empty);
    nothing.compute();
    EXPECT_EQ(nothing.status(), Algorithm::InvalidInput);

    // The frame itself is valid; only its voxel type, 16-bit instead of 8-bit, is what has to be
    // refused.
    SharedImageSet shorts(TestSupport::frame<std::int16_t>({4, 4, 3}));
    LabelMapInterpolationAlgorithm wrongType(shorts);
    wrongType.compute();
    EXPECT_EQ(wrongType.status(), Algorithm::InvalidInput);

    // Successive slices leave no gap: nothing is added.
    Eigen::Vector3i const size(12, 12, 4);
    BinaryVoxels const successive = ellipsesOn(size, {{1, {6, 6, 3, 3}}, {2, {6, 6, 4, 4}}});
    EXPECT_EQ(interpolatedHere(size, {1, 1, 1}, successive), successive);
}
