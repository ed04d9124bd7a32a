#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace Ombrelix {

namespace Seg {
class Contour;
}

/// Which contour of a frame the pointer is over, from the contour instance image's answer for the voxel under it.
namespace ContourPicking {

struct Pick
{
    enum class Kind
    {
        None,
        Contour,
        /// The instance image is not ready and the label under the pointer does not tell the contour.
        Loading
    };
    Kind kind = Kind::None;
    /// The contour's index in the frame's list, for `Contour`.
    int index = -1;
};

/// The instance image's contour when it knows one; while it cannot tell, the frame's only contour of the label
/// under the pointer, and `Loading` when several contours have that label or the active layer (of `layerLabelCount`
/// labels) has fewer labels than the frame has contours.
Pick pick(int instanceAnswer, std::vector<Seg::Contour*> const& contours, std::uint8_t labelUnderPointer,
          std::optional<std::size_t> layerLabelCount);

}    // namespace ContourPicking
}    // namespace Ombrelix
