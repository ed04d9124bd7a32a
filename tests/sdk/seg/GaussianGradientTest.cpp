// Our recursive-Gaussian gradient magnitude against ITK's filter on the same image. Compiled alone: ITK's bundled
// Eigen cannot meet ours in one translation unit.
#include "sdk/seg/GaussianGradient.h"

#include <gtest/gtest.h>

#include <itkGradientMagnitudeRecursiveGaussianImageFilter.h>
#include <itkImage.h>
#include <itkImportImageFilter.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

namespace Ombrelix::Seg {
namespace {

// Runs ITK's filter as the reference. With D = 2 only the first two entries of dims and spacing
// are used, so image must then hold a single slice, or the region and the pixel count would
// disagree.
template <unsigned D>
std::vector<float> itkGradient(std::vector<float> const& image, std::array<int, 3> const& dims, std::array<double, 3> const& spacing,
                               double sigma)
{
    using Image = itk::Image<float, D>;
    // The false passed to SetImportPointer leaves ownership with the caller's vector, so image has
    // to outlive the Update below. ITK takes a non-const pointer, hence the const_cast.
    auto import = itk::ImportImageFilter<float, D>::New();
    typename itk::ImportImageFilter<float, D>::SizeType size;
    double itkSpacing[D];
    for (unsigned axis = 0; axis < D; ++axis)
    {
        size[axis] = itk::SizeValueType(dims[axis]);
        itkSpacing[axis] = spacing[axis];
    }
    import->SetRegion(typename itk::ImportImageFilter<float, D>::RegionType(size));
    import->SetSpacing(itkSpacing);
    import->SetImportPointer(const_cast<float*>(image.data()), image.size(), false);
    auto gradient = itk::GradientMagnitudeRecursiveGaussianImageFilter<Image, Image>::New();
    gradient->SetInput(import->GetOutput());
    gradient->SetSigma(sigma);
    gradient->Update();
    // This memory belongs to the filter's output, so it is copied into the returned vector before
    // the filter is released.
    float const* voxels = gradient->GetOutput()->GetBufferPointer();
    return {voxels, voxels + image.size()};
}

/// A noisy ball over a ramp: edges, flat parts and noise along every axis.
std::vector<float> ballOverRamp(std::array<int, 3> const& dims)
{
    // The fixed seed gives the same noise on every call. Voxels are appended with x running
    // fastest, then y, then z, the order in which both filters read the buffer.
    std::mt19937 random(11);
    std::uniform_real_distribution<float> noise(-5.f, 5.f);
    std::vector<float> image;
    for (int z = 0; z < dims[2]; ++z)
        for (int y = 0; y < dims[1]; ++y)
            for (int x = 0; x < dims[0]; ++x)
            {
                // Stretching z by 1.5 makes the ball flatter along that axis. For 70 x 41 x 23
                // voxels the centre is (28, 24.6, 11.5) and the radius 21, or 14 slices along z.
                double const r = std::hypot(x - dims[0] * 0.4, y - dims[1] * 0.6, (z - dims[2] * 0.5) * 1.5);
                image.push_back(float((r < dims[0] * 0.3 ? 120 : 0) + 0.8 * x - 0.5 * z) + noise(random));
            }
    return image;
}

TEST(GaussianGradient, EqualsItksRecursiveGaussianGradientMagnitude)
{
    struct Case
    {
        char const* name;
        std::array<int, 3> dims;
        std::array<double, 3> spacing;
        double sigma;
    };
    // Widths that are not a multiple of the column blocks or of the vector lanes, anisotropic spacing, the smallest
    // lines allowed. The flood's levels come from these values: they must be ITK's bit for bit.
    Case const cases[] = {
        {"volume", {70, 41, 23}, {1, 1, 1}, 1.0},
        {"anisotropic, smoothed", {37, 29, 12}, {0.7, 0.9, 2.5}, 1.9},
        {"four voxels a line", {4, 4, 4}, {1, 1, 1}, 1.0},
        {"slice", {53, 35, 1}, {0.5, 0.8, 3}, 1.2},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<float> const image = ballOverRamp(c.dims);
        // A gradient magnitude cannot be negative, so a voxel that is never written keeps its -1
        // and fails the comparison.
        std::vector<float> ours(image.size(), -1.f);
        std::atomic<bool> abort{false};
        ASSERT_TRUE(gaussianGradientMagnitude(image.data(), c.dims, c.spacing, c.sigma, ours.data(), abort));
        // ITK's recursive filter needs at least four pixels along each axis it smooths, so a
        // single slice goes through the 2D filter, and its z spacing of 3 must have no influence
        // on our result either.
        std::vector<float> const itk = c.dims[2] > 1 ? itkGradient<3>(image, c.dims, c.spacing, c.sigma)
                                                     : itkGradient<2>(image, c.dims, c.spacing, c.sigma);
        // Guards against an empty comparison: two all-zero outputs would also be equal.
        ASSERT_GT(*std::max_element(itk.begin(), itk.end()), 1.f);
        for (std::size_t i = 0; i < itk.size(); ++i)
            ASSERT_EQ(ours[i], itk[i]) << "voxel " << i;
    }
}

TEST(GaussianGradient, ReadsABoxOfALargerFrameWhereItLies)
{
    // Offset plus box gives (36, 32, 14), inside the frame on every axis, so the box has foreign
    // voxels on all sides. The copy has none, and equal results therefore show that nothing
    // outside the box is read into the gradient.
    std::array<int, 3> const frame{45, 38, 17}, box{29, 21, 9}, offset{7, 11, 5};
    std::vector<float> const image = ballOverRamp(frame);
    std::vector<float> copy;
    for (int z = 0; z < box[2]; ++z)
        for (int y = 0; y < box[1]; ++y)
            for (int x = 0; x < box[0]; ++x)
                copy.push_back(image[std::size_t(x + offset[0] + frame[0] * (y + offset[1] + frame[1] * (z + offset[2])))]);
    std::atomic<bool> const never{false};
    std::array<double, 3> const spacing{0.8, 1, 1.7};
    // The different fill values keep a voxel that both calls skip from comparing equal.
    std::vector<float> fromCopy(copy.size()), inPlace(copy.size(), -1.f);
    ASSERT_TRUE(gaussianGradientMagnitude(copy.data(), box, spacing, 1.3, fromCopy.data(), never));
    VoxelSteps const steps = VoxelSteps::contiguous(frame);
    // The box's first voxel has index 7 + 11 * 45 + 5 * 45 * 38 = 9052, the same one the copy loop
    // starts from. The steps stay those of the whole frame while the dimensions passed are the
    // box's.
    float const* corner = image.data() + offset[0] + offset[1] * steps.row + offset[2] * steps.slice;
    ASSERT_TRUE(gaussianGradientMagnitude(corner, steps, box, spacing, 1.3, inPlace.data(), never));
    EXPECT_EQ(inPlace, fromCopy);
}

TEST(GaussianGradient, StopsAtAnAbortAndRefusesLinesTooShort)
{
    std::array<int, 3> const dims{32, 32, 32};
    std::vector<float> const image = ballOverRamp(dims);
    std::vector<float> out(image.size());
    std::atomic<bool> abort{false};
    int reports = 0;
    // The callback raises the abort flag itself during the first report, so the call must return
    // false without making a second one.
    EXPECT_FALSE(gaussianGradientMagnitude(image.data(), dims, {1, 1, 1}, 1.0, out.data(), abort, [&](int done, int passes) {
        EXPECT_EQ(passes, 9);
        EXPECT_LT(done, passes);
        ++reports;
        abort = true;
    }));
    EXPECT_EQ(reports, 1);

    std::atomic<bool> const never{false};
    // Three voxels along an axis are refused, while four pass in the comparison with ITK and a
    // single slice counts as 2D.
    EXPECT_THROW(gaussianGradientMagnitude(image.data(), {32, 32, 3}, {1, 1, 1}, 1.0, out.data(), never), std::length_error);
    EXPECT_THROW(gaussianGradientMagnitude(image.data(), dims, {1, 0, 1}, 1.0, out.data(), never), std::invalid_argument);
}

}    // namespace
}    // namespace Ombrelix::Seg
