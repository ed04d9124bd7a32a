#pragma once

#include "sdk/image/MemImage.h"

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

namespace Ombrelix::TestSupport {

/// A ball (a disc on one slice) of `radius` voxels around `centre` (voxel coordinates): an image with intensity 100
/// inside, 0 outside and a one-voxel linear rim, so that gradients exist for registration.
inline std::unique_ptr<TypedImage<float>> ballImage(Eigen::Vector3i const& dims, Eigen::Vector3d const& centre, double radius)
{
    auto image = TypedImage<float>::zeros(ImageDescriptor(PixelType::Float, dims));
    for (int z = 0; z < dims.z(); ++z)
        for (int y = 0; y < dims.y(); ++y)
            for (int x = 0; x < dims.x(); ++x)
            {
                Eigen::Vector3d offset = Eigen::Vector3d(x, y, z) - centre;
                if (dims.z() == 1)
                    offset.z() = 0;
                image->setValue(float(100.0 * std::clamp(radius + 0.5 - offset.norm(), 0.0, 1.0)), x, y, z);
            }
    return image;
}

/// The label map of the same ball: `label` where the image is at least half bright.
inline std::unique_ptr<TypedImage<std::uint8_t>> ballLabels(Eigen::Vector3i const& dims, Eigen::Vector3d const& centre,
                                                            double radius, std::uint8_t label = 1)
{
    auto const image = ballImage(dims, centre, radius);
    auto labels = TypedImage<std::uint8_t>::zeros(ImageDescriptor(PixelType::UByte, dims));
    for (std::size_t i = 0; i < labels->elementCount(); ++i)
        (*labels)[i] = (*image)[i] >= 50.f ? label : 0;
    return labels;
}

/// Dice overlap of the voxels holding `label` in two maps of the same size.
inline double dice(TypedImage<std::uint8_t> const& a, TypedImage<std::uint8_t> const& b, std::uint8_t label = 1)
{
    std::size_t both = 0, inA = 0, inB = 0;
    for (std::size_t i = 0; i < a.elementCount(); ++i)
    {
        inA += a[i] == label;
        inB += b[i] == label;
        both += a[i] == label && b[i] == label;
    }
    return inA + inB == 0 ? 1.0 : 2.0 * double(both) / double(inA + inB);
}

/// Centroid (voxel coordinates) of the voxels holding `label`.
inline Eigen::Vector3d centroid(TypedImage<std::uint8_t> const& labels, std::uint8_t label = 1)
{
    Eigen::Vector3d sum = Eigen::Vector3d::Zero();
    double count = 0;
    Eigen::Vector3i const dims = labels.dimensions();
    for (int z = 0; z < dims.z(); ++z)
        for (int y = 0; y < dims.y(); ++y)
            for (int x = 0; x < dims.x(); ++x)
                if (labels.getValue(x, y, z) == label)
                {
                    sum += Eigen::Vector3d(x, y, z);
                    ++count;
                }
    return count > 0 ? Eigen::Vector3d(sum / count) : Eigen::Vector3d::Constant(NAN);
}

}    // namespace Ombrelix::TestSupport
