#include "sdk/registration/MutualInformationRegistration.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>
#include <vector>

namespace Ombrelix::MutualInformation {

namespace {

/// One level of the pyramid, coarsest first: images averaged over blocks of `shrink` voxels a side, at most
/// `samples` points for the metric, a first step of `firstStep` voxels of the level (the coarser level has brought
/// the images that close already), done when no step of `finalStep` voxels or more lowers the metric.
struct PyramidLevel
{
    int shrink;
    std::size_t samples;
    double firstStep;
    double finalStep;
};

constexpr PyramidLevel linearPyramid[] = {{4, 100000, 1.0, 0.02}, {2, 200000, 0.25, 0.01}, {1, 1500000, 0.25, 0.005}};
/// Points at which the metric is compared before and after.
constexpr std::size_t comparisonSamples = 200000;
constexpr double gradientTolerance = 1e-12;
constexpr char noOverlap[] = "The images do not overlap enough to be registered";

/// A single slice in the plane z = 0 of its own x and y axes, so that the 3D work handles it: its third axis stays
/// still because nothing in the images varies along it.
Volume inOwnPlane(Volume const& slice)
{
    Volume planar{FloatBuffer(slice.voxels.size()), slice.grid, slice.dimension};
    std::copy(slice.voxels.data(), slice.voxels.data() + slice.voxels.size(), planar.voxels.data());
    WorldGrid& grid = planar.grid;
    grid.origin[2] = 0.0;
    grid.spacing[2] = 1.0;
    grid.axes = {grid.axes[0], grid.axes[1], 0.0, grid.axes[3], grid.axes[4], 0.0, 0.0, 0.0, 1.0};
    grid.dimensions[2] = 1;
    return planar;
}

/// The parameters the optimiser moves: a rotation (a turn vector applied before the current rotation) and a
/// translation, or the twelve entries of an affine transform. Each is scaled by how far a change of one moves the
/// sampled points (root mean square, in millimetres).
class TransformParameters
{
public:
    TransformParameters(bool affine, Eigen::Matrix3d const& spread) : m_affine(affine), m_scales(Eigen::VectorXd::Ones(affine ? 12 : 6))
    {
        for (int axis = 0; axis < 3; ++axis)
        {
            if (affine)
                for (int row = 0; row < 3; ++row)
                    m_scales[row * 3 + axis] = std::sqrt(spread(axis, axis));
            else
                m_scales[axis] = std::sqrt(spread.trace() - spread(axis, axis));
        }
        // A direction the samples do not extend along (the third of a slice) moves nothing; any scale will do.
        for (double& scale : m_scales)
            if (!(scale > 0.0))
                scale = 1.0;
    }

    /// The metric's derivatives by the scaled parameters.
    Eigen::VectorXd scaledDerivative(MetricValue const& value, LinearTransform const& transform) const
    {
        Eigen::VectorXd derivative(m_scales.size());
        if (m_affine)
        {
            for (int row = 0; row < 3; ++row)
                for (int column = 0; column < 3; ++column)
                    derivative[row * 3 + column] = value.byMatrix(row, column);
        }
        else
        {
            // A turn w of the rotated points y = R (x - c) moves them by w x y.
            Eigen::Matrix3d const h = value.byMatrix * transform.matrix.transpose();
            derivative.head<3>() = Eigen::Vector3d(h(2, 1) - h(1, 2), h(0, 2) - h(2, 0), h(1, 0) - h(0, 1));
        }
        derivative.tail<3>() = value.byTranslation;
        return derivative.cwiseQuotient(m_scales);
    }

    /// Moves the transform by a step in the scaled parameters.
    void move(LinearTransform& transform, Eigen::VectorXd const& scaledStep) const
    {
        Eigen::VectorXd const step = scaledStep.cwiseQuotient(m_scales);
        if (m_affine)
        {
            transform.matrix += Eigen::Map<Eigen::Matrix<double, 3, 3, Eigen::RowMajor> const>(step.data());
        }
        else
        {
            Eigen::Vector3d const turn = step.head<3>();
            if (turn.norm() > 0.0)
                transform.matrix = Eigen::AngleAxisd(turn.norm(), turn.normalized()).toRotationMatrix() * transform.matrix;
        }
        transform.translation += step.tail<3>();
    }

private:
    bool m_affine;
    Eigen::VectorXd m_scales;
};

enum class LevelOutcome
{
    Converged,
    Stopped,
    NoOverlap
};

/// The metric's value and derivatives by the scaled parameters at one transform.
struct Probe
{
    LinearTransform transform;
    bool valid = false;
    double value = 0.0;
    Eigen::VectorXd gradient;
};

Probe probe(MattesMutualInformation const& metric, TransformParameters const& parameters, LinearTransform const& transform)
{
    MetricValue const value = metric.evaluate(transform, true);
    Probe result{transform, value.valid, value.value, {}};
    if (value.valid)
        result.gradient = parameters.scaledDerivative(value, transform);
    return result;
}

/// Limited-memory BFGS on the scaled parameters with a backtracking line search. The sample is fixed, so the metric
/// is one function whose curvature the last steps reveal; the search halves a step until the metric falls as much as
/// the slope promises. A level ends when a step moves the points less than `finalStep` millimetres or when no step
/// of that length or more down the gradient lowers the metric.
LevelOutcome descend(MattesMutualInformation const& metric, TransformParameters const& parameters, double firstStep, double finalStep,
                     int maxIterations, std::function<bool()> const& iterationDone, LinearTransform& transform)
{
    constexpr int memory = 6;
    constexpr double sufficientDecrease = 1e-4;
    std::deque<std::pair<Eigen::VectorXd, Eigen::VectorXd>> history;    // steps and the changes of the gradient
    Probe current = probe(metric, parameters, transform);
    if (!current.valid)
        return LevelOutcome::NoOverlap;
    for (int iteration = 0; iteration < maxIterations; ++iteration)
    {
        if (current.gradient.norm() < gradientTolerance)
            return LevelOutcome::Converged;
        // The two-loop recursion: the direction of the inverse curvature the last steps revealed times the gradient.
        Eigen::VectorXd direction = -current.gradient;
        std::vector<double> alphas(history.size());
        for (std::size_t i = history.size(); i-- > 0;)
        {
            auto const& [step, change] = history[i];
            alphas[i] = step.dot(direction) / change.dot(step);
            direction -= alphas[i] * change;
        }
        if (!history.empty())
            direction *= history.back().first.dot(history.back().second) / history.back().second.squaredNorm();
        for (std::size_t i = 0; i < history.size(); ++i)
        {
            auto const& [step, change] = history[i];
            direction += (alphas[i] - change.dot(direction) / change.dot(step)) * step;
        }
        double slope = direction.dot(current.gradient);
        if (slope >= 0.0)
        {
            history.clear();
            direction = -current.gradient;
            slope = direction.dot(current.gradient);
        }
        double length = history.empty() ? firstStep / direction.norm() : 1.0;
        Probe next;
        while (length * direction.norm() >= finalStep)
        {
            LinearTransform candidate = current.transform;
            parameters.move(candidate, length * direction);
            next = probe(metric, parameters, candidate);
            if (next.valid && next.value <= current.value + sufficientDecrease * length * slope)
                break;
            length *= 0.5;
        }
        if (length * direction.norm() < finalStep)
        {
            // The curvature estimates may have gone stale; only a failed search down the gradient ends the level.
            if (history.empty())
                return LevelOutcome::Converged;
            history.clear();
            continue;
        }
        Eigen::VectorXd const step = length * direction;
        Eigen::VectorXd const change = next.gradient - current.gradient;
        if (step.dot(change) > 1e-12 * step.norm() * change.norm())
        {
            history.emplace_back(step, change);
            if (history.size() > memory)
                history.pop_front();
        }
        current = std::move(next);
        transform = current.transform;
        if (iterationDone && iterationDone())
            return LevelOutcome::Stopped;
        if (step.norm() < finalStep)
            return LevelOutcome::Converged;
    }
    return LevelOutcome::Converged;
}

double smallestSpacing(WorldGrid const& grid, unsigned dimension)
{
    double smallest = grid.spacing[0];
    for (unsigned axis = 1; axis < dimension; ++axis)
        smallest = std::min(smallest, grid.spacing[axis]);
    return smallest;
}

LinearResult registerInPyramid(Volume const& fixed, Volume const& moving, bool affine, int maxIterations, std::function<bool()> const& iterationDone)
{
    LinearResult result;
    LinearTransform transform;
    // Rotations turn about the fixed image's centre, so that rotation and translation stay apart for the optimiser.
    WorldGrid const& grid = fixed.grid;
    Eigen::Matrix3d const axes = Eigen::Map<Eigen::Matrix<double, 3, 3, Eigen::RowMajor> const>(grid.axes.data());
    Eigen::Vector3d middle;
    for (int axis = 0; axis < 3; ++axis)
        middle[axis] = grid.spacing[axis] * (grid.dimensions[axis] - 1) / 2.0;
    transform.centre = Eigen::Vector3d(grid.origin[0], grid.origin[1], grid.origin[2]) + axes * middle;

    MattesMutualInformation const comparison(fixed, moving, comparisonSamples);
    MetricValue const initial = comparison.evaluate(transform, false);
    if (!initial.valid)
    {
        result.error = noOverlap;
        return result;
    }
    result.initialMetric = initial.value;

    // Each level refines the transform the coarser one found, on images averaged down to its resolution from the
    // next finer one.
    std::unique_ptr<Volume> levelImages[std::size(linearPyramid)][2];
    for (std::size_t level = std::size(linearPyramid) - 1; level-- > 0;)
    {
        int const factor = linearPyramid[level].shrink / linearPyramid[level + 1].shrink;
        Volume const& finerFixed = levelImages[level + 1][0] ? *levelImages[level + 1][0] : fixed;
        Volume const& finerMoving = levelImages[level + 1][1] ? *levelImages[level + 1][1] : moving;
        levelImages[level][0] = std::make_unique<Volume>(averagedOverBlocks(finerFixed, factor));
        levelImages[level][1] = std::make_unique<Volume>(averagedOverBlocks(finerMoving, factor));
    }
    for (std::size_t level = 0; level < std::size(linearPyramid); ++level)
    {
        Volume const& levelFixed = levelImages[level][0] ? *levelImages[level][0] : fixed;
        Volume const& levelMoving = levelImages[level][1] ? *levelImages[level][1] : moving;
        MattesMutualInformation const metric(levelFixed, levelMoving, linearPyramid[level].samples);
        TransformParameters const parameters(affine, metric.sampleSpread(transform.centre));
        double const voxel = smallestSpacing(levelFixed.grid, fixed.dimension);
        LevelOutcome const outcome = descend(metric, parameters, linearPyramid[level].firstStep * voxel, linearPyramid[level].finalStep * voxel, maxIterations,
                                             iterationDone, transform);
        if (outcome == LevelOutcome::Stopped)
            return result;
        if (outcome == LevelOutcome::NoOverlap)
        {
            result.error = noOverlap;
            return result;
        }
    }

    MetricValue const final = comparison.evaluate(transform, false);
    if (!final.valid)
    {
        result.error = noOverlap;
        return result;
    }
    result.finalMetric = final.value;
    Eigen::Matrix4d const fixedToMoving = transform.fixedToMoving();
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            result.fixedToMoving[std::size_t(row * 4 + column)] = fixedToMoving(row, column);
    result.completed = true;
    return result;
}

}    // namespace

LinearResult registerLinear(Volume const& fixed, Volume const& moving, bool affine, int maxIterations, std::function<bool()> const& iterationDone)
{
    if (fixed.dimension == 2)
        return registerInPyramid(inOwnPlane(fixed), inOwnPlane(moving), affine, maxIterations, iterationDone);
    return registerInPyramid(fixed, moving, affine, maxIterations, iterationDone);
}

}    // namespace Ombrelix::MutualInformation
