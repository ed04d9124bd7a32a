/*
 * Reads a frame's placement out of its 4 x 4 image-to-world matrix, and tests such a matrix for
 * sheared slices.
 */
#include "sdk/image/ImagePlacement.h"

#include "sdk/image/SharedImage.h"

#include <Eigen/Geometry>

#include <cmath>

namespace Ombrelix {

WorldGrid worldGridOf(SharedImage const& frame)
{
    WorldGrid grid;
    Eigen::Matrix4d const& matrix = frame.matrix();
    for (int row = 0; row < 3; ++row)
    {
        grid.dimensions[std::size_t(row)] = frame.descriptor().dimensions()[row];
        grid.spacing[std::size_t(row)] = frame.descriptor().spacing()[row];
        // The fourth column is the translation; the axes are stored row by row, so image axis c
        // occupies entries c, 3 + c and 6 + c.
        grid.origin[std::size_t(row)] = matrix(row, 3);
        for (int column = 0; column < 3; ++column)
            grid.axes[std::size_t(row * 3 + column)] = matrix(row, column);
    }
    return grid;
}

bool slicesSheared(Eigen::Matrix4d const& matrix)
{
    // The cosine of the angle between rows and columns; DICOM's own checkers allow rounding of this order.
    constexpr double rightAngle = 1e-4;
    Eigen::Vector3d const rows = matrix.block<3, 1>(0, 0);
    Eigen::Vector3d const columns = matrix.block<3, 1>(0, 1);
    double const lengths = rows.norm() * columns.norm();
    // Scaling by the lengths makes the test independent of voxel size. A zero-length axis has no
    // angle and counts as not sheared.
    return lengths > 0.0 && std::abs(rows.dot(columns)) > rightAngle * lengths;
}

}    // namespace Ombrelix
