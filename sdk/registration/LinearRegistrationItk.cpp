#include "sdk/registration/LinearRegistrationItk.h"

#include <itkAffineTransform.h>
#include <itkBinShrinkImageFilter.h>
#include <itkCommand.h>
#include <itkEuler2DTransform.h>
#include <itkEuler3DTransform.h>
#include <itkImage.h>
#include <itkImageRegionConstIteratorWithIndex.h>
#include <itkImageRegistrationMethodv4.h>
#include <itkMattesMutualInformationImageToImageMetricv4.h>
#include <itkPointSet.h>
#include <itkRegistrationParameterScalesFromPhysicalShift.h>
#include <itkRegularStepGradientDescentOptimizerv4.h>

#include <algorithm>
#include <cmath>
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

/// The pyramid, coarsest level first: the images are averaged over blocks of this many voxels a side.
constexpr unsigned pyramidShrinkFactors[] = {4, 2, 1};
/// Points the metric samples at random at the coarser levels, which make most of the iterations, and at the finest
/// one, which sets the precision (all voxels of a smaller image).
constexpr double coarseMetricSamples = 10000.0;
constexpr double finestMetricSamples = 100000.0;
/// Lattice points at which the metric is compared before and after.
constexpr double comparisonPoints = 200000.0;
/// The first step of a finer level moves no point further than this part of a voxel: the coarser level has brought
/// the images that close already.
constexpr double refiningStepInVoxels = 0.25;

template <unsigned D>
typename FloatImage<D>::Pointer averagedOverBlocks(typename FloatImage<D>::Pointer const& image, unsigned factor)
{
    if (factor == 1)
        return image;
    auto filter = itk::BinShrinkImageFilter<FloatImage<D>, FloatImage<D>>::New();
    typename FloatImage<D>::SizeType const size = image->GetLargestPossibleRegion().GetSize();
    for (unsigned axis = 0; axis < D; ++axis)
        filter->SetShrinkFactor(axis, unsigned(std::min<itk::SizeValueType>(factor, size[axis])));
    filter->SetInput(image);
    filter->Update();
    return filter->GetOutput();
}

/// The centres of every k-th voxel along each axis of the image, k the smallest that keeps at most `most` of them.
template <unsigned D>
typename itk::PointSet<float, D>::Pointer voxelLattice(typename FloatImage<D>::Pointer const& image, double most)
{
    auto const region = image->GetLargestPossibleRegion();
    double const voxels = double(region.GetNumberOfPixels());
    auto const stride = itk::IndexValueType(std::ceil(std::pow(std::max(1.0, voxels / most), 1.0 / D)));
    auto points = itk::PointSet<float, D>::New();
    itk::ImageRegionConstIteratorWithIndex<FloatImage<D>> voxel(image, region);
    typename itk::PointSet<float, D>::PointIdentifier count = 0;
    for (; !voxel.IsAtEnd(); ++voxel)
    {
        auto const index = voxel.GetIndex();
        bool onLattice = true;
        for (unsigned axis = 0; axis < D; ++axis)
            onLattice = onLattice && index[axis] % stride == 0;
        if (!onLattice)
            continue;
        typename itk::PointSet<float, D>::PointType point;
        image->TransformIndexToPhysicalPoint(index, point);
        points->SetPoint(count++, point);
    }
    return points;
}

/// Mattes mutual information of 32 bins. Image gradients are taken by central differences at the sampled points
/// only, instead of filtering every voxel of both images first.
template <class Metric>
typename Metric::Pointer mattesMetric()
{
    auto metric = Metric::New();
    metric->SetNumberOfHistogramBins(32);
    metric->SetUseFixedImageGradientFilter(false);
    metric->SetUseMovingImageGradientFilter(false);
    return metric;
}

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

    auto optimizer = Optimizer::New();
    optimizer->SetLearningRate(1.0);
    optimizer->SetMinimumStepLength(1e-4);
    optimizer->SetRelaxationFactor(0.5);
    optimizer->SetNumberOfIterations(itk::SizeValueType(maxIterations));
    optimizer->SetGradientMagnitudeTolerance(1e-6);
    optimizer->SetDoEstimateLearningRateOnce(true);
    auto observer = IterationObserver<Optimizer>::New();
    observer->attach(optimizer.GetPointer(), &iterationDone);
    optimizer->AddObserver(itk::IterationEvent(), observer);

    // The metric before and after is taken on a regular lattice of the fixed image's voxels, the same for both.
    auto const lattice = voxelLattice<D>(fixed, comparisonPoints);
    auto evaluate = [&](Transform* candidate) {
        auto sampled = mattesMetric<Metric>();
        sampled->SetFixedImage(fixed);
        sampled->SetMovingImage(moving);
        sampled->SetMovingTransform(candidate);
        sampled->SetFixedSampledPointSet(lattice);
        sampled->SetUseSampledPointSet(true);
        sampled->Initialize();
        return sampled->GetValue();
    };
    LinearResult result;
    auto start = Transform::New();
    start->SetIdentity();
    result.initialMetric = evaluate(start);

    // Each level refines the transform the coarser one found, on images averaged down to its resolution.
    for (unsigned const factor : pyramidShrinkFactors)
    {
        if (observer->stopped())
            break;
        typename Image::Pointer const fixedLevel = averagedOverBlocks<D>(fixed, factor);
        auto metric = mattesMetric<Metric>();
        auto scales = itk::RegistrationParameterScalesFromPhysicalShift<Metric>::New();
        scales->SetMetric(metric);
        optimizer->SetScalesEstimator(scales);
        auto method = Method::New();
        method->SetFixedImage(fixedLevel);
        method->SetMovingImage(averagedOverBlocks<D>(moving, factor));
        method->SetMetric(metric);
        if (factor != pyramidShrinkFactors[0])
        {
            auto const spacing = fixedLevel->GetSpacing();
            optimizer->SetMaximumStepSizeInPhysicalUnits(refiningStepInVoxels * *std::min_element(spacing.Begin(), spacing.End()));
        }
        method->SetOptimizer(optimizer);
        method->SetInitialTransform(transform);
        method->InPlaceOn();
        method->SetNumberOfLevels(1);
        typename Method::ShrinkFactorsArrayType shrink(1);
        shrink[0] = 1;
        method->SetShrinkFactorsPerLevel(shrink);
        typename Method::SmoothingSigmasArrayType sigmas(1);
        sigmas[0] = 0.0;
        method->SetSmoothingSigmasPerLevel(sigmas);
        double const voxels = double(fixedLevel->GetLargestPossibleRegion().GetNumberOfPixels());
        method->SetMetricSamplingStrategy(Method::MetricSamplingStrategyEnum::RANDOM);
        double const samples = factor == 1 ? finestMetricSamples : coarseMetricSamples;
        method->SetMetricSamplingPercentage(std::min(1.0, samples / voxels));
        method->MetricSamplingReinitializeSeed(121212);
        method->Update();
    }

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
