#include "sdk/registration/LinearRegistrationItk.h"

#include <itkAffineTransform.h>
#include <itkCommand.h>
#include <itkEuler2DTransform.h>
#include <itkEuler3DTransform.h>
#include <itkImage.h>
#include <itkImageRegistrationMethodv4.h>
#include <itkMattesMutualInformationImageToImageMetricv4.h>
#include <itkRegistrationParameterScalesFromPhysicalShift.h>
#include <itkRegularStepGradientDescentOptimizerv4.h>

#include <cstring>

namespace Ombrelix::RegistrationItk {

namespace {

template <unsigned D>
using FloatImage = itk::Image<float, D>;

template <unsigned D>
typename FloatImage<D>::Pointer toItkImage(Volume const& volume)
{
    auto image = FloatImage<D>::New();
    typename FloatImage<D>::SizeType size;
    typename FloatImage<D>::SpacingType spacing;
    typename FloatImage<D>::PointType origin;
    typename FloatImage<D>::DirectionType direction;
    for (unsigned row = 0; row < D; ++row)
    {
        size[row] = itk::SizeValueType(volume.grid.dimensions[row]);
        spacing[row] = volume.grid.spacing[row];
        origin[row] = volume.grid.origin[row];
        for (unsigned column = 0; column < D; ++column)
            direction(row, column) = volume.grid.axes[row * 3 + column];
    }
    image->SetRegions(size);
    image->SetSpacing(spacing);
    image->SetOrigin(origin);
    image->SetDirection(direction);
    image->Allocate();
    std::memcpy(image->GetBufferPointer(), volume.voxels.data(), image->GetPixelContainer()->Size() * sizeof(float));
    return image;
}

/// Hands every iteration to the caller's callback and stops the optimiser when it asks.
template <class Optimizer>
class IterationObserver : public itk::Command
{
public:
    using Self = IterationObserver;
    using Pointer = itk::SmartPointer<Self>;
    itkNewMacro(Self)

    void attach(Optimizer* optimizer, std::function<bool()> const* done)
    {
        m_optimizer = optimizer;
        m_done = done;
    }
    void Execute(itk::Object* caller, itk::EventObject const& event) override { Execute(static_cast<itk::Object const*>(caller), event); }
    void Execute(itk::Object const*, itk::EventObject const& event) override
    {
        if (!itk::IterationEvent().CheckEvent(&event) || !m_done || !*m_done)
            return;
        if ((*m_done)())
        {
            m_stopped = true;
            m_optimizer->StopOptimization();
        }
    }
    bool stopped() const { return m_stopped; }

private:
    Optimizer* m_optimizer = nullptr;
    std::function<bool()> const* m_done = nullptr;
    bool m_stopped = false;
};

template <unsigned D, class Transform>
LinearResult run(Volume const& fixedVolume, Volume const& movingVolume, int maxIterations, std::function<bool()> const& iterationDone)
{
    using Image = FloatImage<D>;
    using Metric = itk::MattesMutualInformationImageToImageMetricv4<Image, Image>;
    using Optimizer = itk::RegularStepGradientDescentOptimizerv4<double>;
    using Method = itk::ImageRegistrationMethodv4<Image, Image, Transform>;

    typename Image::Pointer const fixed = toItkImage<D>(fixedVolume);
    typename Image::Pointer const moving = toItkImage<D>(movingVolume);

    auto transform = Transform::New();
    transform->SetIdentity();
    // Rotations turn about the fixed image's centre, so that rotation and translation stay apart for the optimiser.
    typename Image::PointType centre;
    itk::ContinuousIndex<double, D> middle;
    for (unsigned axis = 0; axis < D; ++axis)
        middle[axis] = (double(fixed->GetLargestPossibleRegion().GetSize()[axis]) - 1.0) / 2.0;
    fixed->TransformContinuousIndexToPhysicalPoint(middle, centre);
    transform->SetCenter(centre);

    auto metric = Metric::New();
    metric->SetNumberOfHistogramBins(32);
    auto optimizer = Optimizer::New();
    optimizer->SetLearningRate(1.0);
    optimizer->SetMinimumStepLength(1e-4);
    optimizer->SetRelaxationFactor(0.5);
    optimizer->SetNumberOfIterations(itk::SizeValueType(maxIterations));
    optimizer->SetGradientMagnitudeTolerance(1e-6);
    auto scales = itk::RegistrationParameterScalesFromPhysicalShift<Metric>::New();
    scales->SetMetric(metric);
    optimizer->SetScalesEstimator(scales);
    optimizer->SetDoEstimateLearningRateOnce(true);

    auto method = Method::New();
    method->SetFixedImage(fixed);
    method->SetMovingImage(moving);
    method->SetMetric(metric);
    method->SetOptimizer(optimizer);
    method->SetInitialTransform(transform);
    method->InPlaceOn();
    typename Method::ShrinkFactorsArrayType shrink(3);
    typename Method::SmoothingSigmasArrayType sigmas(3);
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
    method->SetMetricSamplingPercentage(0.25);
    method->MetricSamplingReinitializeSeed(121212);

    auto observer = IterationObserver<Optimizer>::New();
    observer->attach(optimizer.GetPointer(), &iterationDone);
    optimizer->AddObserver(itk::IterationEvent(), observer);

    auto evaluate = [&](Transform* candidate) {
        auto full = Metric::New();
        full->SetNumberOfHistogramBins(32);
        full->SetFixedImage(fixed);
        full->SetMovingImage(moving);
        full->SetMovingTransform(candidate);
        full->Initialize();
        return full->GetValue();
    };
    LinearResult result;
    auto start = Transform::New();
    start->SetIdentity();
    result.initialMetric = evaluate(start);
    method->Update();
    result.finalMetric = evaluate(transform);
    auto const matrix = transform->GetMatrix();
    auto const offset = transform->GetOffset();
    for (unsigned row = 0; row < D; ++row)
    {
        for (unsigned column = 0; column < D; ++column)
            result.fixedToMoving[row * 4 + column] = matrix(row, column);
        result.fixedToMoving[row * 4 + 3] = offset[row];
    }
    result.completed = !observer->stopped();
    return result;
}

}    // namespace

LinearResult registerLinear(Volume const& fixed, Volume const& moving, bool affine, int maxIterations, std::function<bool()> const& iterationDone)
{
    try
    {
        if (fixed.dimension == 3)
            return affine ? run<3, itk::AffineTransform<double, 3>>(fixed, moving, maxIterations, iterationDone)
                          : run<3, itk::Euler3DTransform<double>>(fixed, moving, maxIterations, iterationDone);
        return affine ? run<2, itk::AffineTransform<double, 2>>(fixed, moving, maxIterations, iterationDone)
                      : run<2, itk::Euler2DTransform<double>>(fixed, moving, maxIterations, iterationDone);
    }
    catch (itk::ExceptionObject const& error)
    {
        LinearResult failed;
        failed.error = error.GetDescription();
        return failed;
    }
}

}    // namespace Ombrelix::RegistrationItk
