#pragma once

#include "sdk/image/WorldGrid.h"
#include "sdk/registration/FloatBuffer.h"

#include <Eigen/Core>

#include <cstddef>
#include <memory>

namespace Ombrelix::MutualInformation {

/// Intensities (x fastest) on their grid in the world.
struct Volume
{
    FloatBuffer voxels;
    WorldGrid grid;
    /// 2 for a single slice (only x and y of the grid count), else 3.
    unsigned dimension = 3;
};

/// The same image averaged over blocks of `factor` voxels a side (fewer along axes shorter than that), each block's
/// mean at the block's centre.
Volume averagedOverBlocks(Volume const& volume, int factor);

/// Fixed-world points into moving-world points: T(x) = matrix (x - centre) + centre + translation.
struct LinearTransform
{
    Eigen::Matrix3d matrix = Eigen::Matrix3d::Identity();
    Eigen::Vector3d translation = Eigen::Vector3d::Zero();
    Eigen::Vector3d centre = Eigen::Vector3d::Zero();

    Eigen::Matrix4d fixedToMoving() const;
};

/// The metric and, when asked, its derivatives by the transform's matrix and translation.
struct MetricValue
{
    /// False when too few sampled points fall inside the moving image.
    bool valid = false;
    /// Negative mutual information: lower is better.
    double value = 0.0;
    Eigen::Matrix3d byMatrix = Eigen::Matrix3d::Zero();
    Eigen::Vector3d byTranslation = Eigen::Vector3d::Zero();
};

/// Mattes mutual information of a fixed and a moving image: a joint histogram of 32 bins a side, the fixed
/// intensities binned directly and the moving ones spread by a cubic B-spline, which makes the metric differentiable
/// in the transform. It is taken at one fixed sample of points of the fixed image (one picked at random in every cell
/// of a regular lattice of its voxels, the fixed image interpolated there), the same at every evaluation so that the
/// optimiser sees one function. The
/// moving image is interpolated linearly and its gradient is that of the interpolation. Evaluations run on all
/// cores, each thread with its own histograms.
class MattesMutualInformation
{
public:
    /// Both images must stay alive and unchanged while the metric is used.
    MattesMutualInformation(Volume const& fixed, Volume const& moving, std::size_t mostSamples);

    MetricValue evaluate(LinearTransform const& transform, bool withDerivatives) const;

    /// The mean of (x - c)(x - c)^T over the sampled fixed-world points x, c the given centre: how far a change of
    /// the transform's matrix moves them.
    Eigen::Matrix3d sampleSpread(Eigen::Vector3d const& centre) const;

private:
    struct Sample
    {
        Eigen::Vector3f world;
        int fixedBin;
    };

    Volume const& m_moving;
    /// Left uninitialised until the sampling fills them on all threads.
    std::unique_ptr<Sample[]> m_samples;
    std::size_t m_sampleCount = 0;
    /// Moving-world points into the moving image's continuous voxel indices.
    Eigen::Matrix3d m_worldToMovingIndex;
    Eigen::Vector3d m_movingOrigin;
    float m_movingLowest = 0.0f;
    float m_movingBinWidth = 1.0f;
};

}    // namespace Ombrelix::MutualInformation
