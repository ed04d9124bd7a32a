/*
 * Blends two poses by splitting each into column lengths, rotation and position and blending these
 * apart, since mixing the matrices entry by entry would skew and shorten the axes on the way.
 */
#include "sdk/image/Pose.h"

#include <Eigen/Geometry>
#include <Eigen/SVD>

namespace Ombrelix::Pose {

namespace {

/// The rotation nearest to a 3x3 block whose columns were divided by their lengths.
Eigen::Quaterniond rotationOf(Eigen::Matrix3d const& block, Eigen::Vector3d const& scale)
{
    Eigen::Matrix3d normalised = block;
    // A column of length 0 is left alone, as dividing by it would give NaN.
    for (int i = 0; i < 3; ++i)
        if (scale[i] > 0.0)
            normalised.col(i) /= scale[i];
    Eigen::JacobiSVD<Eigen::Matrix3d> svd(normalised, Eigen::ComputeFullU | Eigen::ComputeFullV);
    Eigen::Matrix3d rotation = svd.matrixU() * svd.matrixV().transpose();
    // A negative determinant means a reflection, which no quaternion can hold. The singular values
    // come in descending order, so flipping the last column of U changes the fit least.
    if (rotation.determinant() < 0.0)
    {
        Eigen::Matrix3d u = svd.matrixU();
        u.col(2) *= -1.0;
        rotation = u * svd.matrixV().transpose();
    }
    return Eigen::Quaterniond(rotation);
}

}    // namespace

Eigen::Matrix4d interpolate(Eigen::Matrix4d const& from, Eigen::Matrix4d const& to, double t)
{
    if (t <= 0.0)
        return from;
    if (t >= 1.0)
        return to;
    Eigen::Vector3d const fromScale = from.block<3, 3>(0, 0).colwise().norm();
    Eigen::Vector3d const toScale = to.block<3, 3>(0, 0).colwise().norm();
    Eigen::Quaterniond const rotation = rotationOf(from.block<3, 3>(0, 0), fromScale).slerp(t, rotationOf(to.block<3, 3>(0, 0), toScale));
    // Column lengths 1 and 3 at t = 0.25 give 0.75 * 1 + 0.25 * 3 = 1.5.
    Eigen::Vector3d const scale = (1.0 - t) * fromScale + t * toScale;
    Eigen::Matrix4d result = Eigen::Matrix4d::Identity();
    result.block<3, 3>(0, 0) = rotation.toRotationMatrix() * scale.asDiagonal();
    result.block<3, 1>(0, 3) = (1.0 - t) * from.block<3, 1>(0, 3) + t * to.block<3, 1>(0, 3);
    return result;
}

}    // namespace Ombrelix::Pose
