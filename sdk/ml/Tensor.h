#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace Ombrelix::ML {

/// A dense float volume of shape channels × depth × height × width (x fastest), the layout engines exchange.
struct Tensor
{
    int channels = 0;
    /// x, y, z sizes.
    std::array<int, 3> size{0, 0, 0};
    std::vector<float> values;

    static Tensor zeros(int channels, std::array<int, 3> size)
    {
        return {channels, size, std::vector<float>(std::size_t(channels) * std::size_t(size[0]) * std::size_t(size[1]) * std::size_t(size[2]), 0.0f)};
    }
    std::size_t voxelCount() const { return std::size_t(size[0]) * std::size_t(size[1]) * std::size_t(size[2]); }
};

}    // namespace Ombrelix::ML
