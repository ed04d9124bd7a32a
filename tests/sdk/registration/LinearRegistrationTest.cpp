#include "sdk/core/Properties.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/registration/ImageRegistration.h"
#include "sdk/registration/RegistrationInitAlgorithm.h"
#include "sdk/seg/ImageResamplingAlgorithm.h"
#include "tests/support/CancellingProgress.h"

#include <Eigen/Geometry>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace Ombrelix;

namespace {

/// 64 x 64 x 40 voxels of 1 x 1 x 2 mm (or 64 x 64 x 80 of 1 mm, `sliceThickness` 1) placed off the origin: air
/// around three ellipsoids of different brightness, so that no rotation maps the scene onto itself.
std::unique_ptr<SharedImageSet> registrationPhantom(int sliceThickness = 2)
{
    int const slices = 80 / sliceThickness;
    ImageDescriptor descriptor(PixelType::Short, {64, 64, slices});
    descriptor.setSpacing({1.0, 1.0, double(sliceThickness)}, true);
    auto image = MemImage::create(descriptor);
    auto* voxels = static_cast<std::int16_t*>(image->data());
    struct Blob
    {
        Eigen::Vector3d centre;
        Eigen::Vector3d radii;
        std::int16_t value;
    };
    Blob const blobs[] = {{{32, 32, 40}, {22, 16, 30}, 300}, {{24, 28, 36}, {6, 9, 10}, 900}, {{42, 38, 50}, {5, 5, 6}, -300}};
    std::size_t i = 0;
    for (int z = 0; z < slices; ++z)
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x, ++i)
            {
                Eigen::Vector3d const p(x, y, double(sliceThickness) * z);
                std::int16_t value = -1000;
                for (Blob const& blob : blobs)
                    if (((p - blob.centre).array() / blob.radii.array()).matrix().squaredNorm() <= 1.0)
                        value = blob.value;
                voxels[i] = value;
            }
    Eigen::Matrix4d placement = Eigen::Matrix4d::Identity();
    placement.topRightCorner<3, 1>() = Eigen::Vector3d(-30, 12, 5);
    auto set = std::make_unique<SharedImageSet>();
    set->add(std::move(image), placement);
    return set;
}

Eigen::Matrix4d rigid(double degreesZ, double degreesX, Eigen::Vector3d const& shift, Eigen::Vector3d const& about)
{
    Eigen::Affine3d transform = Eigen::Translation3d(about + shift) * Eigen::AngleAxisd(degreesZ * M_PI / 180.0, Eigen::Vector3d::UnitZ())
                                * Eigen::AngleAxisd(degreesX * M_PI / 180.0, Eigen::Vector3d::UnitX()) * Eigen::Translation3d(-about);
    return transform.matrix();
}

/// The farthest that two fixed-to-moving transforms take one of the eight corners of the fixed image apart.
double largestCornerDistance(SharedImageSet const& fixed, Eigen::Matrix4d const& a, Eigen::Matrix4d const& b)
{
    Eigen::Vector3i const dimensions = fixed.img(0)->descriptor().dimensions();
    double largest = 0.0;
    for (int corner = 0; corner < 8; ++corner)
    {
        Eigen::Vector3d const pixel(corner & 1 ? dimensions.x() - 1 : 0, corner & 2 ? dimensions.y() - 1 : 0, corner & 4 ? dimensions.z() - 1 : 0);
        Eigen::Vector4d const world = fixed.get(0)->pixelToWorld(pixel).homogeneous();
        largest = std::max(largest, ((a - b) * world).norm());
    }
    return largest;
}

Properties linearSettings(bool affine)
{
    Properties root;
    root.setParam("Mode", std::string("Linear"));
    Properties* linear = root.subProperties("Linear", true);
    linear->setParam("affine", affine);
    Properties* optimizer = linear->subProperties("Optimizer", true);
    optimizer->setParam("dim", affine ? 12 : 6);
    optimizer->setParam("type", 34);
    optimizer->setParam("updateOnlyIfBetter", true);
    root.subProperties("SimilarityMeasureFactory", true);
    return root;
}

}    // namespace

// A copy of the phantom displaced by a known rigid motion is brought back within 0.5 mm and 0.5 degrees.
TEST(LinearRegistration, RecoversAKnownRigidMotion)
{
    auto fixed = registrationPhantom();
    auto moving = registrationPhantom();
    Eigen::Vector3d const centre = fixed->get(0)->pixelToWorld({31.5, 31.5, 19.5});
    moving->setMatrix(rigid(6.0, -4.0, {5.0, -3.0, 4.0}, centre) * moving->matrix(0), 0);

    ImageRegistration registration(fixed.get(), moving.get(), 0, true);
    Properties const settings = linearSettings(false);
    registration.configure(&settings);
    registration.compute();
    ASSERT_EQ(registration.status(), Algorithm::Success);

    Eigen::Matrix4d const residual = moving->matrix(0) * fixed->matrix(0).inverse();
    double const degrees = Eigen::AngleAxisd(Eigen::Matrix3d(residual.topLeftCorner<3, 3>())).angle() * 180.0 / M_PI;
    double const millimetres = (residual.topLeftCorner<3, 3>() * centre + residual.topRightCorner<3, 1>() - centre).norm();
    EXPECT_LT(degrees, 0.5);
    EXPECT_LT(millimetres, 0.5);
}

// The affine model and single slices go through the same pyramid: a copy of the phantom stretched and sheared, and
// a slice of it turned in its plane, are brought back within 0.5 mm at every corner of the image.
TEST(LinearRegistration, RecoversAnAffineMotionAndASliceMotion)
{
    struct Case
    {
        char const* name;
        bool affine;
        int slice;    // -1: the whole volume
    };
    for (Case const& c : {Case{"affine volume", true, -1}, Case{"rigid slice", false, 20}})
    {
        SCOPED_TRACE(c.name);
        auto fixed = registrationPhantom();
        auto moving = registrationPhantom();
        if (c.slice >= 0)
        {
            for (auto* set : {&fixed, &moving})
            {
                auto const& volume = *(*set)->mem(0);
                auto image = MemImage::create(ImageDescriptor(PixelType::Short, {64, 64, 1}));
                std::memcpy(image->data(), static_cast<std::int16_t const*>(volume.data()) + std::size_t(c.slice) * 64 * 64, 64 * 64 * sizeof(std::int16_t));
                Eigen::Matrix4d const placement = (*set)->matrix(0);
                *set = std::make_unique<SharedImageSet>();
                (*set)->add(std::move(image), placement);
            }
        }
        Eigen::Vector3d const centre = fixed->get(0)->pixelToWorld({31.5, 31.5, c.slice >= 0 ? 0.0 : 19.5});
        Eigen::Matrix4d motion = rigid(6.0, c.affine ? -3.0 : 0.0, {4.0, -3.0, c.affine ? 3.0 : 0.0}, centre);
        if (c.affine)
        {
            Eigen::Matrix4d stretch = Eigen::Matrix4d::Identity();
            stretch.topLeftCorner<3, 3>() << 1.05, 0.03, 0, 0, 0.96, 0, 0, 0, 1.03;
            motion = motion * Eigen::Affine3d(Eigen::Translation3d(centre)).matrix() * stretch * Eigen::Affine3d(Eigen::Translation3d(-centre)).matrix();
        }
        moving->setMatrix(motion * moving->matrix(0), 0);

        ImageRegistration registration(fixed.get(), moving.get(), 0, true);
        Properties const settings = linearSettings(c.affine);
        registration.configure(&settings);
        registration.compute();
        ASSERT_EQ(registration.status(), Algorithm::Success);

        Eigen::Matrix4d const residual = moving->matrix(0) * fixed->matrix(0).inverse();
        double largest = 0.0;
        for (int corner = 0; corner < 8; ++corner)
        {
            Eigen::Vector3d const pixel(corner & 1 ? 63 : 0, corner & 2 ? 63 : 0, corner & 4 && c.slice < 0 ? 39 : 0);
            Eigen::Vector3d const world = fixed->get(0)->pixelToWorld(pixel);
            largest = std::max(largest, (residual.topLeftCorner<3, 3>() * world + residual.topRightCorner<3, 1>() - world).norm());
        }
        EXPECT_LT(largest, 0.5);
    }
}

// The moments guess puts the moving image's centre of intensity on the fixed one's; an image without weight stays.
TEST(LinearRegistration, MomentsInitialisationAlignsCentres)
{
    auto fixed = registrationPhantom();
    auto moving = registrationPhantom();
    Eigen::Matrix4d shifted = moving->matrix(0);
    shifted.topRightCorner<3, 1>() += Eigen::Vector3d(12, -7, 9);
    moving->setMatrix(shifted, 0);
    RegistrationInitAlgorithm init(fixed.get(), moving.get());
    init.compute();
    EXPECT_EQ(init.status(), Algorithm::Success);
    EXPECT_TRUE(moving->matrix(0).isApprox(fixed->matrix(0), 1e-9));

    ImageDescriptor flat(PixelType::Short, {8, 8, 8});
    SharedImageSet empty(MemImage::create(flat));
    RegistrationInitAlgorithm none(fixed.get(), &empty);
    none.compute();
    EXPECT_EQ(none.status(), Algorithm::InvalidInput);
    EXPECT_TRUE(empty.matrix(0).isIdentity());
}

// Pairs the registration cannot take (2D against 3D, an unknown mode) fail and leave the moving image in place.
TEST(LinearRegistration, UnfitPairsAndModesChangeNothing)
{
    auto fixed = registrationPhantom();
    ImageDescriptor slice(PixelType::Short, {64, 64, 1});
    SharedImageSet flat(MemImage::create(slice));
    ImageRegistration mismatched(fixed.get(), &flat, 0, true);
    Properties const settings = linearSettings(true);
    mismatched.configure(&settings);
    mismatched.compute();
    EXPECT_EQ(mismatched.status(), Algorithm::InvalidInput);
    EXPECT_TRUE(flat.matrix(0).isIdentity());

    auto moving = registrationPhantom();
    Eigen::Matrix4d const before = moving->matrix(0);
    Properties unknown;
    unknown.setParam("Mode", std::string("Elastic"));
    ImageRegistration elastic(fixed.get(), moving.get(), 0, true);
    elastic.configure(&unknown);
    elastic.compute();
    EXPECT_NE(elastic.status(), Algorithm::Success);
    EXPECT_EQ(moving->matrix(0), before);
}

// The moving image holds the phantom moved in its voxels (resampled onto the fixed grid as a scanner would have seen
// it, zero where the motion brought in voxels from outside): the found transform matches the known one within
// 0.1 mm at every corner of the 64 x 64 x 80 mm image when rigid, 0.2 mm when affine (twelve parameters from a small
// image). Sampling the fixed image's border pulled the affine corners 0.3 mm off here.
TEST(LinearRegistration, MotionResampledIntoTheVoxelsIsFoundPreciselyAtTheCorners)
{
    for (bool const affine : {false, true})
    {
        SCOPED_TRACE(affine ? "affine" : "rigid");
        auto fixed = registrationPhantom(1);
        auto moving = registrationPhantom(1);
        Eigen::Vector3d const centre = fixed->get(0)->pixelToWorld({31.5, 31.5, 39.5});
        Eigen::Matrix4d known = rigid(5.0, -3.0, {3.0, -2.0, 2.0}, centre);
        if (affine)
        {
            Eigen::Matrix4d stretch = Eigen::Matrix4d::Identity();
            stretch.topLeftCorner<3, 3>() << 1.04, 0.02, 0, 0, 0.97, -0.015, 0, 0, 1.02;
            known = known * Eigen::Affine3d(Eigen::Translation3d(centre)).matrix() * stretch * Eigen::Affine3d(Eigen::Translation3d(-centre)).matrix();
        }
        moving->setMatrix(known * moving->matrix(0), 0);
        ImageResamplingAlgorithm resample(moving.get(), fixed.get());
        resample.setCreateNew(false);
        resample.compute();
        ASSERT_EQ(resample.status(), Algorithm::Success);
        Eigen::Matrix4d const placed = moving->matrix(0);

        ImageRegistration registration(fixed.get(), moving.get(), 0, true);
        Properties const settings = linearSettings(affine);
        registration.configure(&settings);
        registration.compute();
        ASSERT_EQ(registration.status(), Algorithm::Success);

        // The moving image is placed anew by the inverse of the found fixed-to-moving transform.
        Eigen::Matrix4d const found = placed * moving->matrix(0).inverse();
        EXPECT_LT(largestCornerDistance(*fixed, found, known), affine ? 0.2 : 0.1);
    }
}

// Cancelling the progress task stops the registration at the next iteration: it fails and leaves the moving image
// where it was.
TEST(LinearRegistration, CancellingStopsAtOnceAndKeepsThePlacement)
{
    auto fixed = registrationPhantom();
    auto moving = registrationPhantom();
    Eigen::Vector3d const centre = fixed->get(0)->pixelToWorld({31.5, 31.5, 19.5});
    moving->setMatrix(rigid(6.0, -4.0, {5.0, -3.0, 4.0}, centre) * moving->matrix(0), 0);
    Eigen::Matrix4d const before = moving->matrix(0);

    TestSupport::CancellingProgress progress(2);
    ImageRegistration registration(fixed.get(), moving.get(), 0, true);
    Properties const settings = linearSettings(false);
    registration.configure(&settings);
    registration.setProgress(&progress);
    registration.compute();
    EXPECT_EQ(registration.status(), Algorithm::Error);
    EXPECT_EQ(progress.lastStep, 2);
    EXPECT_EQ(moving->matrix(0), before);
}
