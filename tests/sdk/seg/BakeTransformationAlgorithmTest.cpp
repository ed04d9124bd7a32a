/*
 * Exercises baking a frame's rotation into its voxel grid: afterwards no frame reports a rotation,
 * yet a world position still finds the value it had. Input sets are filled from a function of the
 * voxel index or of the world position, baked, and compared by going from pixel to world through
 * one set's matrix and back to pixel through the other's. scipy serves as the reference for what
 * happens beyond the borders. The last tests bake in place, where the result is read from the
 * input set itself, and hand over matrices that must be refused.
 */
#include "sdk/seg/BakeTransformationAlgorithm.h"
#include "tests/sdk/seg/SegTestImages.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <cmath>
#include <sstream>
#include <vector>

using namespace Ombrelix;
using namespace Ombrelix::SegTest;
using Wrapping = BakeTransformationAlgorithm::Wrapping;

namespace {

/// A one-frame float set whose voxel values follow `value(x, y, z)`.
template <class Function>
std::unique_ptr<SharedImageSet> floatSet(Eigen::Vector3i const& dims, Eigen::Vector3d const& spacing,
                                         Eigen::Matrix4d const& matrix, Function value)
{
    // The frame is created without voxel values because the loops below set each voxel.
    auto image = frame<float>(dims, {}, spacing);
    for (int z = 0; z < dims.z(); ++z)
        for (int y = 0; y < dims.y(); ++y)
            for (int x = 0; x < dims.x(); ++x)
                image->setValue(float(value(x, y, z)), x, y, z);
    auto set = std::make_unique<SharedImageSet>();
    set->add(std::move(image), matrix);
    return set;
}

// Bakes into a new set and hands over its first image. The status check is an EXPECT because a
// fatal ASSERT needs a function returning void, so a failed bake still reaches the return and
// callers test the pointer before using it.
std::unique_ptr<SharedImageSet> baked(SharedImageSet& input, bool nearest, Wrapping wrapping = Wrapping::ClampToBorder)
{
    BakeTransformationAlgorithm bake(&input);
    bake.setNearestInterpolation(nearest);
    bake.setWrapping(wrapping);
    bake.compute();
    EXPECT_EQ(bake.status(), Algorithm::Success);
    return bake.takeOutput().extractFirstImage();
}

// Looks at frame 0, which is enough for the one-frame sets built by floatSet.
Eigen::Vector3d worldOf(SharedImageSet const& set, Eigen::Vector3d const& pixel)
{
    return set.get(0)->pixelToWorld(pixel);
}

}    // namespace

// The first frame has angle 0 and only a translation, which does not count as rotation. Adding one
// turned frame flips the answer for the whole set, so a check of frame 0 alone would fail here.
TEST(BakeTransformationAlgorithm, ReportsRotationOfAnyFrame)
{
    auto set = std::make_unique<SharedImageSet>();
    set->add(frame<std::uint8_t>({2, 2, 2}), pose(0, Eigen::Vector3d::UnitZ(), {5, 6, 7}));
    EXPECT_FALSE(BakeTransformationAlgorithm::hasRotation(*set));
    set->add(frame<std::uint8_t>({2, 2, 2}), pose(0.3, Eigen::Vector3d::UnitX(), {0, 0, 0}));
    EXPECT_TRUE(BakeTransformationAlgorithm::hasRotation(*set));
}

// Quarter turns only move voxels: every input voxel centre holds the same value at the same world position
// afterwards, with anisotropic spacing following the axes it ends up on.
TEST(BakeTransformationAlgorithm, QuarterTurnsKeepEveryVoxelAtItsWorldPosition)
{
    // Three different sizes and three different spacings make a mix-up of axes visible. The values
    // 1 + x + 10y + 100z are unique on this grid and start at 1, so a voxel filled with the
    // border's 0 cannot pass for an input voxel.
    Eigen::Vector3i const dims(5, 4, 3);
    Eigen::Vector3d const spacing(0.5, 1.25, 3.0);
    for (Eigen::Vector3d const& axis : std::vector<Eigen::Vector3d>{Eigen::Vector3d::UnitZ(), Eigen::Vector3d::UnitX(), Eigen::Vector3d(1, 1, 0)})
    {
        // UnitZ and the diagonal have equal x and y and get a half turn; UnitX gets the quarter
        // turn. Half a turn about the diagonal swaps x and y and flips z, so axes still land on
        // axes, which a quarter turn about it would not do.
        double const angle = axis.x() == axis.y() ? M_PI : M_PI / 2;
        auto input = floatSet(dims, spacing, pose(angle, axis, {10, -3, 2}),
                              [](int x, int y, int z) { return 1 + x + 10 * y + 100 * z; });
        // Nearest interpolation copies values without blending, which is what allows the exact
        // comparison below.
        auto output = baked(*input, true);
        ASSERT_TRUE(output);
        EXPECT_FALSE(BakeTransformationAlgorithm::hasRotation(*output));
        // The sizes may change places but their product must stay 5 * 4 * 3 = 60, so no voxel is
        // added or lost.
        EXPECT_EQ(output->img(0)->dimensions().prod(), dims.prod());
        for (int z = 0; z < dims.z(); ++z)
            for (int y = 0; y < dims.y(); ++y)
                for (int x = 0; x < dims.x(); ++x)
                {
                    // The centre of an input voxel goes through world space into the output's
                    // pixel space, so the check holds for whichever way the output axes run.
                    Eigen::Vector3d const at = output->get(0)->worldToPixel(worldOf(*input, Eigen::Vector3d(x, y, z)));
                    Eigen::Vector3i const voxel = at.array().round().cast<int>();
                    // The centre has to land on an output voxel centre and not merely near one;
                    // otherwise rounding would hide a grid shifted by a fraction of a voxel.
                    ASSERT_LT((at - voxel.cast<double>()).norm(), 1e-9) << "voxel " << x << "," << y << "," << z;
                    ASSERT_EQ(output->mem(0)->template typed<float>()->getValue(voxel.x(), voxel.y(), voxel.z()),
                              input->mem(0)->template typed<float>()->getValue(x, y, z));
                }
    }
}

// A field that is linear in world space is reproduced exactly by linear interpolation wherever the output voxel
// lies inside the input, whatever the rotation.
TEST(BakeTransformationAlgorithm, ObliqueRotationKeepsALinearFieldInWorldSpace)
{
    Eigen::Vector3d const spacing(0.8, 1.1, 1.7);
    Eigen::Vector3d const gradient(0.7, -1.3, 2.1);
    // The zeros are placeholders: the real values depend on world positions, which can be asked
    // for only once the frame and its matrix exist.
    auto input = floatSet({12, 10, 8}, spacing, pose(0.61, Eigen::Vector3d(0.3, -0.5, 0.8), {4, 1, -2}), [](int, int, int) { return 0; });
    auto field = [&](Eigen::Vector3d const& world) { return gradient.dot(world) + 5; };
    for (int z = 0; z < 8; ++z)
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 12; ++x)
                input->mem(0)->typed<float>()->setValue(float(field(worldOf(*input, Eigen::Vector3d(x, y, z)))), x, y, z);

    auto output = baked(*input, false);
    ASSERT_TRUE(output);
    Eigen::Vector3i const out = output->img(0)->dimensions();
    int checked = 0;
    for (int z = 0; z < out.z(); ++z)
        for (int y = 0; y < out.y(); ++y)
            for (int x = 0; x < out.x(); ++x)
            {
                Eigen::Vector3d const world = output->get(0)->pixelToWorld(Eigen::Vector3d(x, y, z));
                Eigen::Vector3d const source = input->get(0)->worldToPixel(world);
                // The indices 11, 9 and 7 are the last ones of the 12 x 10 x 8 input. Output
                // voxels whose source lies beyond them or below 0 are skipped, since border values
                // take part there and the field is no longer linear.
                if ((source.array() < 0).any() || (source.array() > Eigen::Array3d(11, 9, 7)).any())
                    continue;
                ++checked;
                // The tolerance leaves room for voxels stored as float while the field is computed
                // in double.
                ASSERT_NEAR(output->mem(0)->typed<float>()->getValue(x, y, z), field(world), 1e-3);
            }
    // Keeps the test from passing with nearly everything skipped: the input has 960 voxels and
    // more than 500 output voxels must have been compared.
    EXPECT_GT(checked, 500);
}

// The three wrappings against scipy's affine_transform with the matching modes.
TEST(BakeTransformationAlgorithm, WrappingsMatchScipy)
{
    Eigen::Vector3i const dims(7, 6, 5);
    Eigen::Vector3d const spacing(1.0, 1.5, 2.0);
    Eigen::Matrix4d const matrix = pose(0.5, Eigen::Vector3d(0.2, 0.4, 1), {3, 2, 1});
    struct Case
    {
        Wrapping wrapping;
        char const* mode;
    };
    // Pairs each wrapping with the scipy mode of the same behaviour. In grid-constant, samples
    // next to the border blend with the fill value, while scipy's plain constant mode does not
    // interpolate beyond the edges. The grid-mirror mode repeats the edge voxel when it reflects.
    for (Case const c : {Case{Wrapping::ClampToBorder, "grid-constant"}, Case{Wrapping::MirroredRepeat, "grid-mirror"},
                         Case{Wrapping::ClampToEdge, "nearest"}})
    {
        // The remainder makes the values jump, for instance 0, 7, 14, 4 along x, so a wrong weight
        // or neighbour shows up where a smooth ramp could hide it.
        auto input = floatSet(dims, spacing, matrix, [](int x, int y, int z) { return (x * 7 + y * 13 + z * 29) % 17; });
        auto output = baked(*input, false, c.wrapping);
        ASSERT_TRUE(output);
        Eigen::Vector3i const out = output->img(0)->dimensions();
        std::ostringstream arguments;
        // 17 significant digits carry a double through text unchanged.
        arguments.precision(17);
        // The script reads these numbers by position: input size, input spacing, output size and
        // output spacing take 0 to 11. The two matrices follow as 12 to 23 and 24 to 35, so the
        // order here and the slices there must change together.
        arguments << dims.transpose() << ' ' << spacing.transpose() << ' ' << out.transpose() << ' '
                  << output->img(0)->descriptor().spacing().transpose() << ' ';
        // Input matrix first, then output matrix, each as its upper three rows written row by row
        // to suit reshape(3, 4).
        for (Eigen::Matrix4d const* m : {&matrix, &output->get(0)->matrix()})
            for (int r = 0; r < 3; ++r)
                for (int k = 0; k < 4; ++k)
                    arguments << (*m)(r, k) << ' ';
        // The raw floats go in through standard input, with x running fastest, which is why the
        // script shapes them as z, y, x.
        QByteArray voxels(static_cast<char const*>(input->mem(0)->data()), int(input->mem(0)->byteSize()));
        // affine_transform wants the map from output index to input index, so the script chains
        // output spacing, output matrix, inverse input matrix and inverse input spacing. Its
        // arrays are indexed z, y, x, and multiplying by rev on both sides reorders the x, y, z
        // map to match.
        auto const result = TestSupport::runPython(R"(
import sys, numpy as np
from scipy import ndimage
v = [float(a) for a in sys.argv[2].split()]
dims, sp, odims, osp = [np.array(v[i:i+3]) for i in (0, 3, 6, 9)]
m_in = np.array(v[12:24]).reshape(3, 4); m_out = np.array(v[24:36]).reshape(3, 4)
data = np.frombuffer(sys.stdin.buffer.read(), dtype='<f4').reshape(int(dims[2]), int(dims[1]), int(dims[0]))
# output voxel q -> world -> input voxel, in x, y, z order
lin = np.linalg.inv(m_in[:, :3])
a = np.diag(1 / sp) @ lin @ m_out[:, :3] @ np.diag(osp)
b = np.diag(1 / sp) @ lin @ (m_out[:, 3] - m_in[:, 3])
rev = np.eye(3)[::-1]
out = ndimage.affine_transform(data.astype(np.float64), rev @ a @ rev, offset=rev @ b,
    output_shape=tuple(int(d) for d in odims[::-1]), order=1, mode=sys.argv[1], cval=0.0)
sys.stdout.write(' '.join('%.6f' % x for x in out.ravel()))
)",
                                                   {c.mode, QString::fromStdString(arguments.str())}, voxels);
        ASSERT_EQ(result.exitCode, 0) << result.output;
        std::istringstream expected(result.output);
        auto const* values = output->mem(0)->typed<float>();
        // ravel() lists the script's array with x fastest, the same order as the voxel index here.
        // Extraction fails if the script printed too few numbers, so a short reply cannot pass.
        for (std::size_t i = 0; i < values->elementCount(); ++i)
        {
            double reference = 0;
            ASSERT_TRUE(expected >> reference) << c.mode << " voxel " << i;
            ASSERT_NEAR((*values)[i], reference, 1e-4) << c.mode << " voxel " << i;
        }
    }
}

TEST(BakeTransformationAlgorithm, BakesInPlaceAndLeavesUnrotatedFramesAlone)
{
    auto set = std::make_unique<SharedImageSet>();
    set->add(frame<std::int16_t>({4, 3, 2}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), pose(0, Eigen::Vector3d::UnitZ(), {1, 2, 3}));
    set->add(frame<std::int16_t>({4, 3, 2}, {1, 2, 3}), pose(M_PI / 2, Eigen::Vector3d::UnitZ(), {0, 0, 0}));
    // Remembered to compare the image's identity, not just its values: a frame without rotation
    // must keep the very same image object.
    MemImage const* untouched = set->mem(0);
    BakeTransformationAlgorithm bake(set.get());
    bake.setCreateNew(false);
    bake.setNearestInterpolation(true);
    bake.compute();
    ASSERT_EQ(bake.status(), Algorithm::Success);
    // With createNew off the result stays in the input set and there is no output to take.
    EXPECT_TRUE(bake.takeOutput().empty());
    EXPECT_EQ(set->mem(0), untouched);
    // A quarter turn about z swaps the sizes in x and y, so 4 x 3 x 2 becomes 3 x 4 x 2.
    EXPECT_EQ(set->img(1)->dimensions(), Eigen::Vector3i(3, 4, 2));
    EXPECT_FALSE(BakeTransformationAlgorithm::hasRotation(*set));
}

TEST(BakeTransformationAlgorithm, RefusesDegenerateGeometryWithoutChanges)
{
    Eigen::Matrix4d flat = pose(0.3, Eigen::Vector3d::UnitZ(), {0, 0, 0});
    // Without its third column the matrix sends all slices to the same plane and has no inverse.
    flat.col(2).setZero();
    Eigen::Matrix4d sheared = Eigen::Matrix4d::Identity();
    // This matrix does have an inverse, its determinant being 1. But each step in y moves x by
    // 1e7, so an upright box around just 3 x 3 x 3 voxels would be about 2e7 wide.
    sheared(0, 1) = 1e7;
    struct Case
    {
        Eigen::Matrix4d matrix;
        Eigen::Vector3d spacing;
    };
    for (Case const& c : {Case{flat, Eigen::Vector3d::Ones()}, Case{sheared, Eigen::Vector3d::Ones()}})
    {
        auto set = std::make_unique<SharedImageSet>();
        set->add(frame<std::uint8_t>({3, 3, 3}, {}, c.spacing), c.matrix);
        BakeTransformationAlgorithm bake(set.get());
        bake.setCreateNew(false);
        bake.compute();
        EXPECT_EQ(bake.status(), Algorithm::InvalidInput);
        // Baking was set to work in place, so a refusal that came after the first write would show
        // up in the matrix.
        EXPECT_EQ(set->matrix(0), c.matrix);
    }
}
