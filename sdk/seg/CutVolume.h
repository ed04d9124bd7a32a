#pragma once

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace Ombrelix {

class SharedImageSet;

namespace GUI {
class View;
}

namespace Seg {

/// The closed spline through `splinePoints` (drawn in a slice view) extruded along the view's normal through the
/// focused frame of `image`: an 8-bit image set of one frame with that frame's size and matrix, 1 where a voxel's
/// centre lies inside the extruded spline, 0 elsewhere. Null for a view without a slice, fewer than three points
/// or an image set without frames.
std::unique_ptr<SharedImageSet> cutVolume(SharedImageSet const& image, GUI::View const& view, std::vector<Eigen::Vector3d> const& splinePoints);

}    // namespace Seg
}    // namespace Ombrelix
