#include "sdk/image/ImagePlacement.h"

#include "sdk/image/SharedImage.h"

namespace Ombrelix {

WorldGrid worldGridOf(SharedImage const& frame)
{
    WorldGrid grid;
    Eigen::Matrix4d const& matrix = frame.matrix();
    for (int row = 0; row < 3; ++row)
    {
        grid.dimensions[std::size_t(row)] = frame.descriptor().dimensions()[row];
        grid.spacing[std::size_t(row)] = frame.descriptor().spacing()[row];
        grid.origin[std::size_t(row)] = matrix(row, 3);
        for (int column = 0; column < 3; ++column)
            grid.axes[std::size_t(row * 3 + column)] = matrix(row, column);
    }
    return grid;
}

}    // namespace Ombrelix
