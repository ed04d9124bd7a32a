#pragma once

#include "sdk/image/SharedImageSet.h"

#include <Eigen/Core>

#include <memory>

namespace Ombrelix::ViewTests {

/// A small synthetic CT with a label map of the same geometry (64 x 64 x 40 voxels of 1 x 1 x 2 mm, placed off the
/// origin, by default along the world's axes): air (-1000) around a water cylinder (0) along z, a bone sphere (1000)
/// in it, label 1 on the sphere and label 2 on a box of water. 2D display options: window 400, level 40 (water shows
/// 40 % grey).
struct Phantom
{
    static constexpr double sphereRadius = 8.0;
    static Eigen::Vector3i boxLow() { return {10, 25, 10}; }
    static Eigen::Vector3i boxHigh() { return {20, 40, 30}; }

    /// Placed off the origin along the world's axes.
    static Eigen::Matrix4d placement();

    explicit Phantom(Eigen::Matrix4d const& matrix = placement());

    /// World position of a voxel centre.
    Eigen::Vector3d world(Eigen::Vector3d const& voxel) const { return ct->get(0)->pixelToWorld(voxel); }
    Eigen::Vector3d sphereCentre() const { return world({40, 32, 20}); }

    std::unique_ptr<SharedImageSet> ct;
    std::unique_ptr<SharedImageSet> labels;
};

}    // namespace Ombrelix::ViewTests
