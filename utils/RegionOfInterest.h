#pragma once

#include "sdk/seg/FrameResampling.h"

#include "sdk/core/Expected.h"

#include <Eigen/Core>

#include <cstddef>
#include <functional>
#include <string>

namespace Ombrelix {

template <class T>
class TypedImage;

/// A dataset's region of interest: the voxel layers cut away at the low (`lower`) and the high (`upper`) end of x, y
/// and z; voxel (x, y, z) is inside when lower ≤ coordinate ≤ size − 1 − upper on every axis. All six zero means no
/// region: the whole image is inside.
struct RegionOfInterest
{
    Eigen::Vector3i lower = Eigen::Vector3i::Zero();
    Eigen::Vector3i upper = Eigen::Vector3i::Zero();
    /// The grid the borders count on (the focused frame's when the dataset was loaded), for users that carry the
    /// region over to another grid.
    Seg::FrameGeometry grid;

    bool empty() const { return lower.isZero() && upper.isZero(); }
};

namespace Utils {

/// Visits every element index of the label image once, in memory order: `inside` for voxels inside the region and
/// `outside` for the others, then `every` for each. Without a region every element is inside. Nothing happens when
/// any of the three functions is empty.
void runFunctionsROI(TypedImage<unsigned char>& image, RegionOfInterest const& roi, std::function<void(std::size_t)> const& inside,
                     std::function<void(std::size_t)> const& outside, std::function<void(std::size_t)> const& every);
/// `runFunctionsROI` with `function` for the inside (respectively outside) voxels only.
void runFunctionInsideROI(TypedImage<unsigned char>& image, RegionOfInterest const& roi, std::function<void(std::size_t)> const& function);
void runFunctionOutsideROI(TypedImage<unsigned char>& image, RegionOfInterest const& roi, std::function<void(std::size_t)> const& function);

/// Whether the region's margins suit an image of these dimensions: none negative and at least one voxel left on
/// every axis. The message says which margins are wrong.
Utils::Expected<void> checkRegion(RegionOfInterest const& roi, Eigen::Vector3i const& dimensions);

/// Copies the region-sized `source` (channel 0) into the region of the full-size `target`; voxels outside keep their
/// values. Throws std::runtime_error "Incompatible dimensions", changing nothing, unless the source's size plus the
/// margins is the target's size on every axis.
void updateRegionWithinROI(TypedImage<unsigned char>& target, TypedImage<unsigned char> const& source, RegionOfInterest const& roi);

}    // namespace Utils
}    // namespace Ombrelix
