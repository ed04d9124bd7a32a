#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <vector>

namespace Ombrelix::TestSupport {

/// An image-to-world matrix, named for a table of cases.
struct NamedGrid
{
    char const* name;
    Eigen::Matrix4d matrix;
};

inline Eigen::Matrix4d placedAt(Eigen::Matrix3d const& axes, Eigen::Vector3d const& origin)
{
    Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
    matrix.topLeftCorner<3, 3>() = axes;
    matrix.block<3, 1>(0, 3) = origin;
    return matrix;
}

/// A series from a gantry tilted by 15 degrees: rows step along (0, cos 15, -sin 15) while the slices advance along z,
/// so the voxel grid is sheared against the world.
inline Eigen::Matrix4d gantryTilt(Eigen::Vector3d const& origin = Eigen::Vector3d(-40.0, 10.0, 25.0))
{
    double const tilt = 15.0 * EIGEN_PI / 180.0;
    Eigen::Matrix3d axes;
    axes << 1.0, 0.0, 0.0,
            0.0, std::cos(tilt), 0.0,
            0.0, -std::sin(tilt), 1.0;
    return placedAt(axes, origin);
}

/// A grid turned against the world's axes (30 degrees about z, then 20 about x).
inline Eigen::Matrix4d oblique(Eigen::Vector3d const& origin = Eigen::Vector3d(-40.0, 10.0, 25.0))
{
    Eigen::Matrix3d const axes = (Eigen::AngleAxisd(20.0 * EIGEN_PI / 180.0, Eigen::Vector3d::UnitX())
                                  * Eigen::AngleAxisd(30.0 * EIGEN_PI / 180.0, Eigen::Vector3d::UnitZ())).toRotationMatrix();
    return placedAt(axes, origin);
}

/// The world's axes flipped and swapped: x runs along -y, y along -x.
inline Eigen::Matrix4d flippedAndSwapped(Eigen::Vector3d const& origin = Eigen::Vector3d(30.0, 20.0, -5.0))
{
    Eigen::Matrix3d axes;
    axes << 0.0, -1.0, 0.0,
            -1.0, 0.0, 0.0,
            0.0, 0.0, 1.0;
    return placedAt(axes, origin);
}

/// Grids whose axes do not all follow the world's, and one whose axes do but flipped and swapped.
inline std::vector<NamedGrid> skewedGrids()
{
    return {{"gantry tilt", gantryTilt()}, {"oblique", oblique()}, {"flipped and swapped", flippedAndSwapped()}};
}

}    // namespace Ombrelix::TestSupport
