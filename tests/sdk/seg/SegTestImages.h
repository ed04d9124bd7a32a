#pragma once

#include "tests/support/ImageFixtures.h"
#include "sdk/image/SharedImageSet.h"

#include <Eigen/Geometry>

#include <cstdint>
#include <memory>
#include <vector>

namespace Ombrelix::SegTest {

using TestSupport::frame;
using TestSupport::values;

/// A rigid pose: rotation by `angle` (radians) about `axis`, then `translation`.
inline Eigen::Matrix4d pose(double angle, Eigen::Vector3d const& axis, Eigen::Vector3d const& translation)
{
    Eigen::Affine3d transform = Eigen::Translation3d(translation) * Eigen::AngleAxisd(angle, axis.normalized());
    return transform.matrix();
}

/// A label map of one frame.
inline std::unique_ptr<SharedImageSet> labelSet(Eigen::Vector3i const& dimensions, std::vector<std::uint8_t> const& values,
                                                Eigen::Matrix4d const& matrix = Eigen::Matrix4d::Identity())
{
    auto set = std::make_unique<SharedImageSet>();
    set->setModality(Data::Modality::Label);
    set->add(frame<std::uint8_t>(dimensions, values), matrix);
    return set;
}

}    // namespace Ombrelix::SegTest
