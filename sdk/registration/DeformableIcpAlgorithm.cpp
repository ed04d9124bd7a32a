/*
 * Fits the moving cloud to the fixed one by alternating soft matching with a smooth motion update.
 * compute() normalises both clouds, builds a Gaussian kernel over the moving points and then
 * iterates: match probabilities from the current positions, kernel weights from a linear system,
 * and a new variance sigma2. Each round's motion starts from the undeformed points y, so
 * displacements do not accumulate. The moving cloud is written once, at the end.
 */
#include "sdk/registration/DeformableIcpAlgorithm.h"

#include "sdk/registration/PointCloud.h"

#include <Eigen/Dense>

#include <cmath>

namespace Ombrelix {

namespace {

using CloudMatrix = Eigen::Matrix<double, Eigen::Dynamic, 3>;

CloudMatrix cloudMatrix(std::vector<Eigen::Vector3d> const& points)
{
    CloudMatrix matrix(Eigen::Index(points.size()), 3);
    for (std::size_t i = 0; i < points.size(); ++i)
        matrix.row(Eigen::Index(i)) = points[i].transpose();
    return matrix;
}

}    // namespace

DeformableIcpAlgorithm::DeformableIcpAlgorithm(PointCloud const& fixed, PointCloud& moving) : m_fixed(fixed), m_moving(moving)
{
    for (ParameterBase* parameter :
         std::initializer_list<ParameterBase*>{&smoothness, &regularization, &estimateOutliers, &outlierWeight, &maxIterations, &tolerance})
        registerParameter(parameter);
}

DeformableIcpAlgorithm::~DeformableIcpAlgorithm() = default;

void DeformableIcpAlgorithm::compute()
{
    CloudMatrix x = cloudMatrix(m_fixed.points());
    CloudMatrix y = cloudMatrix(m_moving.points());
    if (x.rows() == 0 || y.rows() == 0 || !x.allFinite() || !y.allFinite())
    {
        setStatus(InvalidInput);
        return;
    }
    // Both clouds in one frame of unit spread, so that the kernel width and the weights do not depend on units.
    Eigen::RowVector3d const centre = (x.colwise().sum() + y.colwise().sum()) / double(x.rows() + y.rows());
    x.rowwise() -= centre;
    y.rowwise() -= centre;
    // The floor avoids a division by zero when all points coincide.
    double const scale = std::max(std::sqrt((x.squaredNorm() + y.squaredNorm()) / double(x.rows() + y.rows())), 1e-12);
    x /= scale;
    y /= scale;

    Eigen::Index const n = x.rows();
    Eigen::Index const m = y.rows();
    double const beta = smoothness.value();
    // Built once from the undeformed points; its memory grows with the square of the moving count.
    Eigen::MatrixXd kernel(m, m);
    for (Eigen::Index i = 0; i < m; ++i)
        for (Eigen::Index j = 0; j < m; ++j)
            kernel(i, j) = std::exp(-(y.row(i) - y.row(j)).squaredNorm() / (2.0 * beta * beta));

    // Mean squared distance over all pairs and three axes. Points at x = 0 and x = 2 normalise to
    // -1 and 1, which gives 4 / 3.
    double sigma2 = 0;
    for (Eigen::Index i = 0; i < m; ++i)
        sigma2 += (x.rowwise() - y.row(i)).rowwise().squaredNorm().sum();
    sigma2 /= double(3 * m * n);
    // The upper limit keeps 1 - w in the outlier term away from zero.
    double const w = estimateOutliers ? std::clamp(outlierWeight.value(), 0.0, 0.99) : 0.0;

    CloudMatrix moved = y;
    Eigen::MatrixXd p(m, n);
    for (int iteration = 0; iteration < maxIterations && sigma2 > 1e-12; ++iteration)
    {
        for (Eigen::Index i = 0; i < m; ++i)
            p.row(i) = (-(x.rowwise() - moved.row(i)).rowwise().squaredNorm() / (2.0 * sigma2)).array().exp().transpose();
        double const outliers = w > 0 ? std::pow(2.0 * M_PI * sigma2, 1.5) * w / (1.0 - w) * double(m) / double(n) : 0.0;
        // Column j sums the matches of fixed point j. If they all underflow and there is no
        // outlier term, the floor prevents 0 / 0 and the point simply has no pull.
        Eigen::RowVectorXd const denominators = (p.colwise().sum().array() + outliers).max(1e-300).matrix();
        for (Eigen::Index j = 0; j < n; ++j)
            p.col(j) /= denominators(j);
        Eigen::VectorXd const p1 = p.rowwise().sum();
        Eigen::VectorXd const pt1 = p.colwise().sum().transpose();
        CloudMatrix const px = p * x;
        double const np = p1.sum();
        if (np <= 0)
            break;
        Eigen::MatrixXd system = p1.asDiagonal() * kernel;
        // The added diagonal shrinks with sigma2, so the motion is stiff while the match is vague
        // and loosens as the fit tightens.
        system.diagonal().array() += regularization.value() * sigma2;
        CloudMatrix const weights = system.partialPivLu().solve(px - p1.asDiagonal() * y);
        moved = y + kernel * weights;
        double const previous = sigma2;
        // The match-weighted squared distance between the clouds, expanded into three sums so that
        // no pairwise distances are needed again.
        sigma2 = (pt1.dot(x.rowwise().squaredNorm()) - 2.0 * (px.cwiseProduct(moved)).sum() + p1.dot(moved.rowwise().squaredNorm())) /
                 (np * 3.0);
        // Rounding can push a near-perfect fit to zero or below. At this floor the loop condition
        // also ends the iteration.
        sigma2 = std::max(sigma2, 1e-12);
        if (std::abs(previous - sigma2) < tolerance.value())
            break;
    }

    std::vector<Eigen::Vector3d> result(static_cast<std::size_t>(m));
    // Undoes the normalisation in reverse order: scale first, then centre.
    for (Eigen::Index i = 0; i < m; ++i)
        result[std::size_t(i)] = (moved.row(i) * scale + centre).transpose();
    m_moving.setPoints(std::move(result));
    setStatus(Success);
}

}    // namespace Ombrelix
