#pragma once

#include <Eigen/Core>

namespace Ombrelix::Pose {

/// The pose between two rigid 4x4 poses (rotation in the upper-left block, position in the last column) at
/// fraction `t` (0 gives `from`, 1 gives `to`): the rotation turns along the shortest arc at constant speed, the
/// position moves on the straight line. Scale along the columns, when present, is interpolated linearly.
Eigen::Matrix4d interpolate(Eigen::Matrix4d const& from, Eigen::Matrix4d const& to, double t);

}    // namespace Ombrelix::Pose
