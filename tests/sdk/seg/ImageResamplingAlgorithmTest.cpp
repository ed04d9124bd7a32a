/*
 * Tests resampling of image sets onto another grid, given either by a reference set or by a target
 * spacing or size. Inputs are synthetic frames with a known pose, so results can be judged by
 * properties: label maps gain no new values, a linear ramp is reproduced, and the image box keeps
 * its centre. A run is configured, computed, asked for its status, and only then gives up its
 * output. By default that output is a new set; in-place runs change the input instead, which the
 * failure cases use to show that a failed run writes nothing.
 */
#include "sdk/image/LabelDataComponent.h"
#include "sdk/seg/ImageResamplingAlgorithm.h"
#include "tests/sdk/seg/SegTestImages.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

using namespace Ombrelix;
using namespace Ombrelix::SegTest;

namespace {

// Leaves the algorithm in its default mode, which returns a new set. A wrong status is only
// recorded here and does not stop the test, so callers still have to check the pointer before
// using it.
std::unique_ptr<SharedImageSet> resampleOnto(SharedImageSet& input, SharedImageSet const& reference)
{
    ImageResamplingAlgorithm algorithm(&input, &reference);
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), Algorithm::Success);
    return algorithm.takeOutput().extractFirstImage();
}

/// A set of one frame with the given grid and pose, for use as a reference.
std::unique_ptr<SharedImageSet> grid(Eigen::Vector3i const& dimensions, Eigen::Vector3d const& spacing,
                                     Eigen::Matrix4d const& matrix)
{
    auto set = std::make_unique<SharedImageSet>();
    set->add(frame<std::uint8_t>(dimensions, {}, spacing), matrix);
    return set;
}

// Serves both to fill inputs and to check outputs, so the expected value at a voxel follows from
// the position its own frame reports, with matrix and spacing included.
Eigen::Vector3d worldOfVoxel(SharedImageSet const& set, Eigen::Vector3i const& voxel, int frameIndex = 0)
{
    return set.get(frameIndex)->pixelToWorld(voxel.cast<double>());
}

}    // namespace

TEST(ImageResamplingAlgorithm, LabelMapsNeverGainValuesOnRandomGrids)
{
    // The fixed seed makes a failing trial repeatable on the same build; SCOPED_TRACE names its
    // number.
    std::mt19937 random(20240611);
    auto uniform = [&](double low, double high) { return std::uniform_real_distribution<double>(low, high)(random); };
    auto integer = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    std::size_t labelledOutputs = 0;
    for (int trial = 0; trial < 200; ++trial)
    {
        SCOPED_TRACE(trial);
        // A label map of a few blobs: a random palette, voxel values drawn from it, 0 among them (the background
        // that voxels outside the map receive).
        Eigen::Vector3i const dimensions(integer(1, 12), integer(1, 12), integer(1, 6));
        // A value drawn twice does no harm; it only makes that label more frequent.
        std::vector<std::uint8_t> palette{0};
        for (int k = integer(1, 4); k > 0; --k)
            palette.push_back(std::uint8_t(integer(1, 255)));
        std::vector<std::uint8_t> voxels(std::size_t(dimensions.prod()));
        for (auto& voxel : voxels)
            voxel = palette[std::size_t(integer(0, int(palette.size()) - 1))];
        // Random drawing may leave 0 out of a small map, yet target voxels outside the map still
        // receive it. Forcing one 0 keeps it in the set of permitted values below.
        voxels[0] = 0;
        Eigen::Vector3d const spacing(uniform(0.2, 3), uniform(0.2, 3), uniform(0.2, 3));
        auto labels = labelSet(dimensions, voxels,
                               pose(uniform(-3, 3), {uniform(-1, 1), uniform(-1, 1), 1}, {uniform(-5, 5), 0, 0}));
        labels->img()->setSpacing(spacing, true);

        // The target grid: any size, spacing and orientation, centred near the label map's centre.
        Eigen::Vector3i const targetDimensions(integer(1, 20), integer(1, 20), integer(1, 8));
        Eigen::Vector3d const targetSpacing(uniform(0.1, 2), uniform(0.1, 2), uniform(0.1, 2));
        // Voxel positions refer to voxel centres, so the middle of n voxels is (n - 1) * spacing /
        // 2: 12 voxels at spacing 2 have it at 11, not 12.
        auto centreOf = [](Eigen::Vector3i const& d, Eigen::Vector3d const& s) {
            return Eigen::Vector3d((d.cast<double>() - Eigen::Vector3d::Ones()).cwiseProduct(s) / 2);
        };
        Eigen::Vector3d const jitter(uniform(-3, 3), uniform(-3, 3), uniform(-3, 3));
        // Read from right to left: the target's centre moves to the origin, the grid is rotated
        // about it, then shifted to the label map's centre plus the jitter, and finally taken into
        // the world by the map's matrix. Rotating before centring would swing the grid away from
        // the map.
        Eigen::Matrix4d const placement = labels->matrix() * pose(0, {0, 0, 1}, centreOf(dimensions, spacing) + jitter) *
                                          pose(uniform(-3, 3), {1, uniform(-1, 1), uniform(-1, 1)}, {0, 0, 0}) *
                                          pose(0, {0, 0, 1}, -centreOf(targetDimensions, targetSpacing));
        auto const target = grid(targetDimensions, targetSpacing, placement);
        auto const output = resampleOnto(*labels, *target);
        ASSERT_TRUE(output);
        ASSERT_EQ(output->img()->dimensions(), target->img()->dimensions());
        std::set<std::uint8_t> const present(voxels.begin(), voxels.end());
        for (std::uint8_t value : values<std::uint8_t>(*output->mem()))
        {
            // Blending neighbours would fail here: halfway between labels 0 and 8 it gives 4,
            // which the map may not contain.
            ASSERT_TRUE(present.count(value)) << "invented value " << int(value);
            // Adds 1 for each voxel that is not background.
            labelledOutputs += value != 0;
        }
    }
    // The grids overlap often enough for the property to be tested on real samples, not only on background.
    EXPECT_GT(labelledOutputs, 5000u) << labelledOutputs;
}

TEST(ImageResamplingAlgorithm, IntensityImagesInterpolateLinearly)
{
    // A linear function of the world position is reproduced exactly by linear interpolation, also on a rotated,
    // shifted grid with other spacing, as long as that grid lies inside the input.
    Eigen::Vector3d const gradient(0.7, -1.3, 2.1);
    auto ramp = [&](Eigen::Vector3d const& world) { return 100.0 + gradient.dot(world); };
    Eigen::Vector3i const dimensions(20, 20, 20);
    SharedImageSet input;
    // The frame is added with its pose before it is filled, because the ramp is evaluated at world
    // positions that depend on that pose.
    input.add(frame<float>(dimensions, {}, {1.0, 1.0, 1.0}), pose(0.3, {1, 2, 3}, {1, 2, 3}));
    auto* voxels = input.mem()->typed<float>();
    for (int z = 0; z < 20; ++z)
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x)
                voxels->setValue(float(ramp(worldOfVoxel(input, {x, y, z}))), x, y, z);

    // The rotation is about the input's centre, index 9.5. The target spans at most 4.9 along each
    // axis and starts at -3 from that centre, so no sample is further than about 4.3 from it in
    // the plane, well inside indices 0 to 19. A grid reaching outside would pick up background and
    // break the ramp.
    Eigen::Matrix4d const inner = input.matrix() * pose(0.5, {0, 0, 1}, {9.5, 9.5, 9.5}) * pose(0, {0, 0, 1}, {-3, -3, -3});
    auto const target = grid({7, 8, 9}, {0.8, 0.7, 0.6}, inner);
    auto const output = resampleOnto(input, *target);
    ASSERT_TRUE(output);
    auto const* result = output->mem()->typed<float>();
    ASSERT_NE(result, nullptr);
    // The expected value comes from the output's own geometry, so a wrong matrix or spacing on the
    // output fails as well as a wrong sample.
    for (int z = 0; z < 9; ++z)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 7; ++x)
                ASSERT_NEAR(result->getValue(x, y, z), ramp(worldOfVoxel(*output, {x, y, z})), 1e-3) << x << y << z;
}

TEST(ImageResamplingAlgorithm, IntegerIntensitiesAreRoundedAndLabelMapsTakeTheNearestValue)
{
    // Two voxels 10 and 13; the target voxel lies halfway: 11.5 rounds to 12, the nearest neighbour is one of both.
    for (bool label : {false, true})
    {
        SCOPED_TRACE(label);
        SharedImageSet input;
        // Only the modality differs between the two runs; it alone selects nearest neighbour or
        // linear interpolation.
        input.setModality(label ? Data::Modality::Label : Data::Modality::CT);
        input.add(frame<std::uint8_t>({2, 1, 1}, {10, 13}));
        auto const target = grid({1, 1, 1}, {1, 1, 1}, pose(0, {0, 0, 1}, {0.5, 0, 0}));
        auto const output = resampleOnto(input, *target);
        ASSERT_TRUE(output);
        std::uint8_t const value = values<std::uint8_t>(*output->mem()).at(0);
        // The target is equally far from both voxels, so either is a valid nearest neighbour. For
        // the CT image, 12 rules out truncation, which would give 11.
        if (label)
            EXPECT_TRUE(value == 10 || value == 13) << int(value);
        else
            EXPECT_EQ(value, 12);
    }
}

TEST(ImageResamplingAlgorithm, OutputIsACopyUnlessResamplingInPlace)
{
    auto makeInput = [] {
        auto input = labelSet({4, 4, 1}, std::vector<std::uint8_t>(16, 3));
        input->setName("Dadoru");
        // Gives the set a component, so that the copy can be checked for carrying it over.
        input->components().getOrCreate<LabelDataComponent>().setLabelConfig(3, {});
        // The frames hold different constants, 3 and 5, so a result taken from the wrong frame is
        // noticed.
        input->add(frame<std::uint8_t>({4, 4, 1}, std::vector<std::uint8_t>(16, 5)));
        return input;
    };
    // One reference frame serves both input frames.
    auto const reference = grid({2, 2, 1}, {2, 2, 1}, pose(0, {0, 0, 1}, {0.5, 0.5, 0}));

    auto input = makeInput();
    auto const output = resampleOnto(*input, *reference);
    ASSERT_TRUE(output);
    EXPECT_EQ(input->img(1)->dimensions(), Eigen::Vector3i(4, 4, 1));
    EXPECT_EQ(output->name(), "Dadoru");
    EXPECT_EQ(output->modality(), Data::Modality::Label);
    EXPECT_NE(output->components().get<LabelDataComponent>(), nullptr);
    ASSERT_EQ(output->size(), 2);
    EXPECT_EQ(values<std::uint8_t>(*output->mem(1)), std::vector<std::uint8_t>(4, 5));
    EXPECT_EQ(output->matrix(1), reference->matrix());

    auto inPlace = makeInput();
    ImageResamplingAlgorithm algorithm(inPlace.get(), reference.get());
    // Has to be set before compute. The result then replaces the frames of the input set, and
    // takeOutput has nothing to hand over.
    algorithm.setCreateNew(false);
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), Algorithm::Success);
    EXPECT_TRUE(algorithm.takeOutput().empty());
    EXPECT_EQ(values<std::uint8_t>(*inPlace->mem(0)), std::vector<std::uint8_t>(4, 3));
    EXPECT_EQ(inPlace->img(1)->descriptor().spacing(), Eigen::Vector3d(2, 2, 1));
    EXPECT_EQ(inPlace->matrix(1), reference->matrix());
}

TEST(ImageResamplingAlgorithm, TargetSpacingAndDimensionsKeepTheBox)
{
    auto input = std::make_unique<SharedImageSet>();
    input->add(frame<float>({10, 6, 1}, std::vector<float>(60, 1.5f), {1, 2, 1}), pose(0.7, {0, 0, 1}, {4, 5, 6}));
    // The middle of 10 x 6 voxels lies between voxel centres, at index (4.5, 2.5). Its world
    // position must survive resampling even though the new grid's first voxel moves.
    Eigen::Vector3d const centre = input->get()->pixelToWorld({4.5, 2.5, 0});

    struct Case
    {
        char const* name;
        std::function<void(ImageResamplingAlgorithm&)> target;
        Eigen::Vector3i dimensions;
        Eigen::Vector3d spacing;
    };
    // The box measures 10 x 12. Spacing 2 and 3 gives 5 and 4 voxels; 20 and 3 voxels give spacing
    // 0.5 and 4. A single slice stays single with its spacing of 1, whatever is asked for along z.
    std::vector<Case> const cases{
        {"spacing", [](ImageResamplingAlgorithm& a) { a.setTargetSpacing({2, 3, 5}); }, {5, 4, 1}, {2, 3, 1}},
        {"dimensions", [](ImageResamplingAlgorithm& a) { a.setTargetDimensions({20, 3, 128}); }, {20, 3, 1}, {0.5, 4, 1}},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // No reference is passed, so the target set on the next line alone defines the grid.
        ImageResamplingAlgorithm algorithm(input.get());
        c.target(algorithm);
        algorithm.compute();
        ASSERT_EQ(algorithm.status(), Algorithm::Success);
        auto const output = algorithm.takeOutput().extractFirstImage();
        ASSERT_TRUE(output);
        ImageDescriptor const& descriptor = output->img()->descriptor();
        EXPECT_EQ(descriptor.dimensions(), c.dimensions);
        EXPECT_TRUE(descriptor.spacing().isApprox(c.spacing));
        Eigen::Vector3d const newCentre =
            output->get()->pixelToWorld((c.dimensions.cast<double>() - Eigen::Vector3d::Ones()) / 2);
        EXPECT_TRUE(newCentre.isApprox(centre, 1e-9)) << newCentre.transpose();
        // With 20 voxels at 0.5 the first sample lies at x = -0.25, beyond the first voxel centre
        // but still inside the box. It must keep 1.5 instead of being mixed with background.
        for (float value : values<float>(*output->mem()))
            ASSERT_NEAR(value, 1.5f, 1e-6);
    }
}

TEST(ImageResamplingAlgorithm, FailuresLeaveTheInputAlone)
{
    auto labels = labelSet({3, 3, 1}, std::vector<std::uint8_t>(9, 4));
    SharedImageSet empty;
    auto const reference = grid({2, 2, 1}, {1, 1, 1}, Eigen::Matrix4d::Identity());

    struct Case
    {
        char const* name;
        SharedImageSet* input;
        SharedImageSet const* reference;
        std::function<void(ImageResamplingAlgorithm&)> setup;
        int status;
    };
    // Unusable requests end in InvalidInput, while a grid or matrix that proves impossible to
    // compute with ends in Error. A spacing of 1e-12 asks for about 3e12 voxels along x, far more
    // than an int holds. The singular matrix has to stay last: its setup overwrites the matrix of
    // the shared labels, and nothing restores it.
    std::vector<Case> const cases{
        {"no input", nullptr, reference.get(), {}, Algorithm::InvalidInput},
        {"empty input", &empty, reference.get(), {}, Algorithm::InvalidInput},
        {"nothing to resample onto", labels.get(), nullptr, {}, Algorithm::InvalidInput},
        {"empty reference", labels.get(), &empty, {}, Algorithm::InvalidInput},
        {"zero spacing", labels.get(), nullptr, [](auto& a) { a.setTargetSpacing({1, 0, 1}); }, Algorithm::InvalidInput},
        {"no voxels", labels.get(), nullptr, [](auto& a) { a.setTargetDimensions({4, 0, 1}); }, Algorithm::InvalidInput},
        {"grid beyond int", labels.get(), nullptr, [](auto& a) { a.setTargetSpacing({1e-12, 1, 1}); }, Algorithm::Error},
        {"singular matrix", labels.get(), reference.get(),
         [&](auto&) { labels->setMatrix(Eigen::Matrix4d::Zero()); }, Algorithm::Error},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        ImageResamplingAlgorithm algorithm(c.input, c.reference);
        // In place, a run that touched its input before failing would show in the labels, which
        // all cases share.
        algorithm.setCreateNew(false);
        // Cases with {} hold an empty std::function, and calling one throws
        // std::bad_function_call.
        if (c.setup)
            c.setup(algorithm);
        algorithm.compute();
        EXPECT_EQ(algorithm.status(), c.status);
        EXPECT_EQ(labels->img()->dimensions(), Eigen::Vector3i(3, 3, 1));
        EXPECT_EQ(values<std::uint8_t>(*labels->mem()), std::vector<std::uint8_t>(9, 4));
    }
}
