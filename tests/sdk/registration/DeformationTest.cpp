/*
 * Tests dense displacement fields, which are backward maps: they tell each output position where
 * to fetch its content, so content moves against the field. The first tests use uniform fields,
 * whose answers can be worked out by hand, to check point mapping, copies and the accepted pixel
 * format. The last attaches such a field to one frame of a label set, bakes it into the voxels and
 * measures how far the ball moved.
 */
#include "sdk/image/SharedImageSet.h"
#include "sdk/registration/BakeDeformationAlgorithm.h"
#include "sdk/registration/GlDenseDeformation.h"
#include "tests/support/BlobPhantoms.h"
#include "tests/support/ImageFixtures.h"

#include <gtest/gtest.h>

namespace Ombrelix {
namespace {

using TestSupport::ballLabels;
using TestSupport::centroid;

std::shared_ptr<GlDenseDeformation> uniformField(Eigen::Vector3i const& dims, Eigen::Vector3d const& spacing,
                                                 Eigen::Vector3d const& shift, Eigen::Matrix4d const& matrix)
{
    // Only the grid of this descriptor matters for the field; its elements are float with three
    // channels whatever pixel type is given here.
    ImageDescriptor descriptor(PixelType::UByte, dims);
    descriptor.setSpacing(spacing, true);
    auto deformation = std::make_shared<GlDenseDeformation>(descriptor);
    deformation->setTransformation(matrix);
    auto& field = *deformation->displacementField().mem()->typed<float>();
    // The three components of a voxel lie next to each other, so i % 3 picks x, y or z: a shift of
    // (2, 0, -1) is stored as 2, 0, -1, 2, 0, -1 and so on.
    for (std::size_t i = 0; i < field.elementCount(); ++i)
        field[i] = float(shift[int(i % 3)]);
    return deformation;
}

Eigen::Matrix4d translated(Eigen::Vector3d const& offset)
{
    Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
    matrix.col(3).head<3>() = offset;
    return matrix;
}

TEST(GlDenseDeformation, FieldIsFloatTimesThreeAndPointsMapForwardThroughTheBackwardField)
{
    ImageDescriptor descriptor(PixelType::UByte, Eigen::Vector3i(5, 3, 1));
    GlDenseDeformation zero(descriptor);
    EXPECT_EQ(zero.displacementField().descriptor().pixelType(), PixelType::Float);
    EXPECT_EQ(zero.displacementField().descriptor().channels(), 3);
    EXPECT_TRUE(zero.transformPoint(Eigen::Vector3d(1, 2, 0)).isApprox(Eigen::Vector3d(1, 2, 0)));

    // Content at p is shown at q with q + u(q) = p: a uniform field of +2 mm in x moves content by -2 mm.
    auto shifted = uniformField({8, 8, 8}, Eigen::Vector3d::Ones(), {2, 0, -1}, translated({-3, -3, -3}));
    EXPECT_TRUE(shifted->displacement(Eigen::Vector3d(0.3, 1.7, 2.2)).isApprox(Eigen::Vector3d(2, 0, -1)));
    // Solves q + (2, 0, -1) = (1, 1, 1), which gives q = (-1, 1, 2).
    EXPECT_TRUE(shifted->transformPoint(Eigen::Vector3d(1, 1, 1)).isApprox(Eigen::Vector3d(-1, 1, 2)));
    // Far outside the field the border values hold.
    EXPECT_TRUE(shifted->displacement(Eigen::Vector3d(100, -100, 0)).isApprox(Eigen::Vector3d(2, 0, -1)));
}

TEST(GlDenseDeformation, ScaledCopiesLeaveTheOriginalAlone)
{
    auto original = uniformField({4, 4, 1}, Eigen::Vector3d::Ones(), {4, -2, 0}, Eigen::Matrix4d::Identity());
    std::unique_ptr<Deformation> copy = original->clone();
    // Taken before scaling, since the change made in place has to raise the revision.
    auto revision = copy->displacementField().memRevision();
    static_cast<GlDenseDeformation&>(*copy).scale(0.25f);
    EXPECT_GT(copy->displacementField().memRevision(), revision);
    EXPECT_TRUE(copy->displacement(Eigen::Vector3d(1, 1, 0)).isApprox(Eigen::Vector3d(1, -0.5, 0)));
    EXPECT_TRUE(original->displacement(Eigen::Vector3d(1, 1, 0)).isApprox(Eigen::Vector3d(4, -2, 0)));
}

TEST(GlDenseDeformation, RefusesFieldsThatAreNotThreeFloatChannels)
{
    // Labels are 8-bit elements, not float vectors, so the constructor has to throw.
    auto labels = std::make_shared<SharedImage>(ballLabels({4, 4, 1}, {2, 2, 0}, 1));
    EXPECT_THROW(GlDenseDeformation{labels}, std::invalid_argument);
}

TEST(BakeDeformationAlgorithm, MovesLabelsAgainstTheFieldAndKeepsTheirValues)
{
    struct Case
    {
        char const* name;
        Eigen::Vector3i dims;
        int fieldFactor;
        Eigen::Matrix4d matrix;
    };
    Eigen::Matrix4d rotated = Eigen::Matrix4d::Identity();
    // A quarter turn about z: the frame's x axis points along world y, so worldShift below becomes
    // (0, 4, 0). The case fails if displacements are taken along the frame's axes instead of the
    // world's.
    rotated.topLeftCorner<2, 2>() << 0, -1, 1, 0;
    rotated.col(3).head<3>() << 40, -7, 3;
    for (Case const& c : {Case{"2D, full field", {40, 40, 1}, 1, Eigen::Matrix4d::Identity()},
                          Case{"2D, half field, rotated frame", {40, 40, 1}, 2, rotated},
                          Case{"3D, half field", {24, 24, 24}, 2, translated({5, 6, 7})}})
    {
        SCOPED_TRACE(c.name);
        Eigen::Vector3d const centre = (c.dims.cast<double>() - Eigen::Vector3d::Ones()) / 2;
        SharedImageSet labels;
        labels.add(ballLabels(c.dims, c.dims.z() > 1 ? centre : Eigen::Vector3d(centre.x(), centre.y(), 0), 6, 7), c.matrix);
        labels.add(ballLabels(c.dims, {3, 3, 0}, 2, 9), c.matrix);
        // Halving a flat image gives 20 x 20 x 0, so each dimension is kept at 1 or more. The
        // spacing grows by the same factor, which lets the coarser field cover the same region.
        Eigen::Vector3i fieldDims = (c.dims / c.fieldFactor).cwiseMax(1);
        // Sample the world 4 mm further along the frame's x axis: the ball moves 4 voxels towards lower x.
        Eigen::Vector3d const worldShift = c.matrix.topLeftCorner<3, 3>() * Eigen::Vector3d(4, 0, 0);
        setFrameDeformation(labels, uniformField(fieldDims, Eigen::Vector3d::Constant(c.fieldFactor), worldShift, c.matrix), 0);

        BakeDeformationAlgorithm bake(&labels);
        bake.setNearestInterpolation(true);
        bake.compute();
        ASSERT_EQ(bake.status(), Algorithm::Success);
        auto output = bake.takeOutput().extractFirstImage();
        ASSERT_TRUE(output);
        ASSERT_EQ(output->size(), 2);
        auto const& warped = *output->mem(0)->typed<std::uint8_t>();
        EXPECT_EQ(warped.dimensions(), c.dims);
        // The shift is a whole number of voxels, so nearest sampling moves the ball unchanged and
        // the tolerance can be tiny. The ball also stays inside the image: in the 24 voxel case
        // its lower edge goes from 5.5 to 1.5.
        EXPECT_NEAR((centroid(warped, 7) - centroid(*labels.mem(0)->typed<std::uint8_t>(), 7)).x(), -4.0, 1e-9);
        // Interpolating between labels would create values between 0 and 7 that stand for no
        // label.
        for (std::size_t i = 0; i < warped.elementCount(); ++i)
            ASSERT_TRUE(warped[i] == 0 || warped[i] == 7);
        // The output must not carry the field any more, or its displacement would be applied a
        // second time to voxels already moved.
        EXPECT_FALSE(frameDeformation(*output, 0));
        // The frame without a deformation is copied as it is.
        EXPECT_EQ(TestSupport::values<std::uint8_t>(*output->mem(1)), TestSupport::values<std::uint8_t>(*labels.mem(1)));
    }
}

}    // namespace
}    // namespace Ombrelix
