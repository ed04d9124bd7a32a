#pragma once

#include "sdk/image/SharedImageSet.h"
#include "tests/support/ImageFixtures.h"

#include <Eigen/Geometry>

#include <functional>
#include <memory>
#include <vector>

namespace Ombrelix::TestSupport {

/// A placement: rotation by `degrees` about z, then a translation.
inline Eigen::Matrix4d placement(double degrees, Eigen::Vector3d const& translation)
{
    Eigen::Affine3d pose = Eigen::Translation3d(translation) * Eigen::AngleAxisd(degrees * EIGEN_PI / 180.0, Eigen::Vector3d::UnitZ());
    return pose.matrix();
}

/// A float frame whose voxels hold `value` of their centre's world position.
inline std::unique_ptr<TypedImage<float>> worldFrame(Eigen::Vector3i const& dimensions, Eigen::Vector3d const& spacing,
                                                     Eigen::Matrix4d const& matrix, std::function<float(Eigen::Vector3d const&)> const& value)
{
    auto image = frame<float>(dimensions, {}, spacing);
    for (int z = 0; z < dimensions.z(); ++z)
        for (int y = 0; y < dimensions.y(); ++y)
            for (int x = 0; x < dimensions.x(); ++x)
            {
                Eigen::Vector3d const world = (matrix * Eigen::Vector3d(x, y, z).cwiseProduct(spacing).homogeneous()).head<3>();
                image->setValue(value(world), x, y, z);
            }
    return image;
}

/// A set of unsigned 8-bit frames, each with its values (zeros when empty).
inline std::unique_ptr<SharedImageSet> byteFrames(Eigen::Vector3i const& dimensions, std::vector<std::vector<std::uint8_t>> const& frames)
{
    auto set = std::make_unique<SharedImageSet>();
    for (auto const& values : frames)
        set->add(frame<std::uint8_t>(dimensions, values));
    return set;
}

}    // namespace Ombrelix::TestSupport
