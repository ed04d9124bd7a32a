#pragma once
// A synthetic abdominal CT with its label map, for benchmarks that write and read many datasets.
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/LabelMap.h"

#include <Eigen/Core>

#include <cmath>
#include <cstdint>
#include <memory>

namespace BenchProjects {

struct CtVolume
{
    std::unique_ptr<Ombrelix::SharedImageSet> image;
    std::unique_ptr<Ombrelix::SharedImageSet> labels;
};

/// Air around an elliptic body with a liver (label 1) and a kidney (label 2) that move along z, and some noise. The
/// shapes are laid out for slices 256 voxels wide and scale with the width of `size`.
inline CtVolume syntheticCt(Eigen::Vector3i const& size, Eigen::Vector3d const& spacing, std::uint32_t seed)
{
    using namespace Ombrelix;
    ImageDescriptor descriptor(PixelType::Short, size);
    descriptor.setSpacing(spacing, true);
    CtVolume volume{std::make_unique<SharedImageSet>(TypedImage<std::int16_t>::zeros(descriptor)), nullptr};
    volume.image->setModality(Data::Modality::CT);
    volume.labels = Seg::createCompatibleLabelMap(*volume.image);
    auto& voxels = *volume.image->mem(0)->typed<std::int16_t>();
    auto& labels = *volume.labels->mem(0)->typed<std::uint8_t>();
    double const scale = size.x() / 256.0;
    auto inside = [scale](double x, double y, double cx, double cy, double rx, double ry) {
        cx *= scale, cy *= scale, rx *= scale, ry *= scale;
        return (x - cx) * (x - cx) / (rx * rx) + (y - cy) * (y - cy) / (ry * ry) <= 1.0;
    };
    std::size_t index = 0;
    for (int z = 0; z < size.z(); ++z)
    {
        std::uint32_t state = seed * 2654435761u + std::uint32_t(z) + 1;
        double const shift = 15.0 * std::sin(z * 0.04 / scale + seed);
        for (int y = 0; y < size.y(); ++y)
            for (int x = 0; x < size.x(); ++x, ++index)
            {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                int value = -1000;
                std::uint8_t label = 0;
                if (inside(x, y, 128, 128, 110, 85))
                    value = 40;
                if (inside(x, y, 95 + shift, 115, 35, 30))
                    value = 60, label = 1;
                if (inside(x, y, 170, 150 - shift, 15, 20))
                    value = 150, label = 2;
                voxels[index] = std::int16_t(value + int(state % 41) - 20);
                labels[index] = label;
            }
    }
    return volume;
}

}
