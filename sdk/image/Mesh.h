#pragma once

#include "sdk/image/Data.h"

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <vector>

namespace Ombrelix {

/// A surface of triangles in world coordinates (millimetres); each triangle lists three indices into `vertices`.
class Mesh : public Data
{
public:
    Kind kind() const override { return Kind::Mesh; }

    std::vector<Eigen::Vector3d> vertices;
    std::vector<std::array<std::uint32_t, 3>> triangles;
};

}    // namespace Ombrelix
