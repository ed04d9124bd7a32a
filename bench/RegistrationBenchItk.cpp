/*
 * Registers two 16-bit volumes with ITK's v4 registration method and reports the time, whether the
 * deadline cut it short and the fixed-to-moving matrix. The affine flag only chooses the transform
 * type; metric, optimiser and levels are the same for both. An observer on the optimiser watches
 * the clock, since the method itself is given no time limit. The same copying into ITK images also
 * serves to write a volume as a MetaImage file for other programs.
 */
#include "bench/RegistrationBenchItk.h"

#include <itkAffineTransform.h>
#include <itkCommand.h>
#include <itkEuler3DTransform.h>
#include <itkImage.h>
#include <itkImageFileWriter.h>
#include <itkImageRegistrationMethodv4.h>
#include <itkMattesMutualInformationImageToImageMetricv4.h>
#include <itkMetaImageIO.h>
#include <itkRegistrationParameterScalesFromPhysicalShift.h>
#include <itkRegularStepGradientDescentOptimizerv4.h>

#include <chrono>
#include <cstring>

namespace RegistrationBenchItk {

namespace {

// The image keeps ITK's default spacing of 1 and origin of 0, so voxel indices and physical points
// are the same numbers. As many values are read as the image has pixels, so voxels must hold at
// least the product of the sizes.
template <class Pixel>
typename itk::Image<Pixel, 3>::Pointer imageOf(std::int16_t const* voxels, std::array<int, 3> const& size)
{
    using Image = itk::Image<Pixel, 3>;
    auto image = Image::New();
    typename Image::SizeType extent;
    for (unsigned axis = 0; axis < 3; ++axis)
        extent[axis] = itk::SizeValueType(size[axis]);
    image->SetRegions(extent);
    image->Allocate();
    std::copy(voxels, voxels + image->GetPixelContainer()->Size(), image->GetBufferPointer());
    return image;
}

using Clock = std::chrono::steady_clock;

/// Stops the optimiser at its next iteration once the deadline has passed (and so every later level at its first).
class DeadlineObserver : public itk::Command
{
public:
    using Self = DeadlineObserver;
    using Pointer = itk::SmartPointer<Self>;
    itkNewMacro(Self)

    Clock::time_point deadline;
    // Never set back, so it still tells after the last level that the deadline was hit.
    bool stopped = false;

    // The cast is unchecked: attach this observer only to a
    // RegularStepGradientDescentOptimizerv4<double>. The clock is looked at between iterations
    // only, so a run can end somewhat after its limit.
    void Execute(itk::Object* caller, itk::EventObject const& event) override
    {
        if (!itk::IterationEvent().CheckEvent(&event) || Clock::now() < deadline)
            return;
        stopped = true;
        static_cast<itk::RegularStepGradientDescentOptimizerv4<double>*>(caller)->StopOptimization();
    }
    // The base class requires this overload too; a const caller could not be stopped.
    void Execute(itk::Object const*, itk::EventObject const&) override {}
};

template <class Transform>
Outcome run(std::int16_t const* fixedVoxels, std::int16_t const* movingVoxels, std::array<int, 3> const& size, double limitSeconds)
{
    using Image = itk::Image<float, 3>;
    using Metric = itk::MattesMutualInformationImageToImageMetricv4<Image, Image>;
    using Optimizer = itk::RegularStepGradientDescentOptimizerv4<double>;
    using Method = itk::ImageRegistrationMethodv4<Image, Image, Transform>;

    Outcome outcome;
    // Both the reported time and the deadline count from here, so copying the volumes is included.
    auto const start = Clock::now();
    auto const fixed = imageOf<float>(fixedVoxels, size);
    auto const moving = imageOf<float>(movingVoxels, size);
    auto transform = Transform::New();
    typename Transform::InputPointType centre;
    // The middle of the voxel grid, (256 - 1) / 2 = 127.5 for 256 voxels. Turning about it rather
    // than about the corner keeps a small rotation from also shifting the whole body.
    for (unsigned axis = 0; axis < 3; ++axis)
        centre[axis] = (size[axis] - 1) / 2.0;
    transform->SetCenter(centre);

    auto metric = Metric::New();
    metric->SetNumberOfHistogramBins(32);
    auto optimizer = Optimizer::New();
    optimizer->SetLearningRate(1.0);
    // The relaxation factor halves the step when the gradient turns back; a level ends when the
    // step falls below this length or after 200 iterations.
    optimizer->SetMinimumStepLength(1e-4);
    optimizer->SetRelaxationFactor(0.5);
    optimizer->SetNumberOfIterations(200);
    // Angles are in radians and shifts in millimetres, so equal changes move the volume by very
    // different amounts: 0.01 radians shift a point 100 mm from the axis by about 1 mm. The
    // estimator weighs the parameters by such shifts, and the learning rate's estimate relies on
    // it.
    auto scales = itk::RegistrationParameterScalesFromPhysicalShift<Metric>::New();
    scales->SetMetric(metric);
    optimizer->SetScalesEstimator(scales);
    optimizer->SetDoEstimateLearningRateOnce(true);
    auto observer = DeadlineObserver::New();
    observer->deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limitSeconds));
    optimizer->AddObserver(itk::IterationEvent(), observer);

    auto method = Method::New();
    method->SetFixedImage(fixed);
    method->SetMovingImage(moving);
    method->SetMetric(metric);
    method->SetOptimizer(optimizer);
    method->SetInitialTransform(transform);
    // Lets the method optimise this very object. With a copy, transform would still be the
    // identity when it is read below.
    method->InPlaceOn();
    typename Method::ShrinkFactorsArrayType shrink(3);
    typename Method::SmoothingSigmasArrayType sigmas(3);
    // From coarse to fine: shrink factors 4, 2, 1 with smoothing sigmas 2, 1, 0, in voxels.
    for (unsigned level = 0; level < 3; ++level)
    {
        shrink[level] = 4u >> level;
        sigmas[level] = 2.0 - level;
    }
    method->SetNumberOfLevels(3);
    method->SetShrinkFactorsPerLevel(shrink);
    method->SetSmoothingSigmasPerLevel(sigmas);
    method->SetSmoothingSigmasAreSpecifiedInPhysicalUnits(false);
    method->SetMetricSamplingStrategy(Method::MetricSamplingStrategyEnum::RANDOM);
    // A quarter of the points is drawn at random, about 4.2 million of 256^3 at full resolution;
    // the fixed seed keeps the choice repeatable.
    method->SetMetricSamplingPercentage(0.25);
    method->MetricSamplingReinitializeSeed(121212);
    method->Update();

    outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    outcome.stopped = observer->stopped;
    auto const matrix = transform->GetMatrix();
    // The offset, not the translation, goes with the bare matrix: it already contains the centre,
    // as translation + centre - matrix * centre. It lands in elements 3, 7 and 11; the bottom row
    // is not written here.
    auto const offset = transform->GetOffset();
    for (unsigned row = 0; row < 3; ++row)
    {
        for (unsigned column = 0; column < 3; ++column)
            outcome.fixedToMoving[row * 4 + column] = matrix(row, column);
        outcome.fixedToMoving[row * 4 + 3] = offset[row];
    }
    return outcome;
}

}    // namespace

// The format is set explicitly and so does not hang on the file's extension. An ITK exception
// while writing becomes false.
bool writeMetaImage(std::string const& path, std::int16_t const* voxels, std::array<int, 3> const& size)
{
    using Image = itk::Image<std::int16_t, 3>;
    auto writer = itk::ImageFileWriter<Image>::New();
    writer->SetImageIO(itk::MetaImageIO::New());
    writer->SetFileName(path);
    writer->SetInput(imageOf<std::int16_t>(voxels, size));
    try
    {
        writer->Update();
    }
    catch (itk::ExceptionObject const&)
    {
        return false;
    }
    return true;
}

Outcome registerWithItk(std::int16_t const* fixed, std::int16_t const* moving, std::array<int, 3> const& size, bool affine, double limitSeconds)
{
    return affine ? run<itk::AffineTransform<double, 3>>(fixed, moving, size, limitSeconds)
                  : run<itk::Euler3DTransform<double>>(fixed, moving, size, limitSeconds);
}

}    // namespace RegistrationBenchItk
