#pragma once

#include "sdk/image/SharedImage.h"
#include "sdk/registration/RegistrationKernels.h"

namespace Ombrelix::RegistrationKernels {

/// The grid of a frame (or of a displacement field) for the ITK kernels.
inline Grid gridOf(SharedImage const& frame)
{
    Grid grid;
    ImageDescriptor const& descriptor = frame.descriptor();
    for (int axis = 0; axis < 3; ++axis)
    {
        grid.dimensions[std::size_t(axis)] = descriptor.dimensions()[axis];
        grid.spacing[std::size_t(axis)] = descriptor.spacing()[axis];
        for (int col = 0; col < 4; ++col)
            grid.matrix[std::size_t(axis * 4 + col)] = frame.matrix()(axis, col);
    }
    return grid;
}

}    // namespace Ombrelix::RegistrationKernels
