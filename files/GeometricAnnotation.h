#pragma once

#include "sdk/image/Geometry.h"

#include <Eigen/Core>

#include <variant>

namespace Ombrelix {

/// One landmark, bounding box or line measurement. The frame is the index of the per-frame list that holds it.
struct GeometricAnnotation
{
    /// Index of the annotation's type in its layer's list of annotation types.
    unsigned long type = 0;
    /// Alternative 0: a landmark point; 1: a bounding box; 2: a line measurement.
    std::variant<Eigen::Vector3d, Geometry::AlignedBox, Geometry::LineSegment> geometry;
};

}    // namespace Ombrelix
