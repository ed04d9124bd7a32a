#pragma once

#include <Eigen/Core>

#include <memory>

namespace Ombrelix {

class SharedImage;

/// A non-linear warp attached to a frame: views and resampling show the frame's voxels through it.
///
/// Backward mapping: the warped frame at world position x shows the original frame at x + displacement(x), with
/// displacements in world millimetres. The displacement field is a 3-channel float image placed in the world by its
/// own matrix; it may be coarser than the frame it warps.
class Deformation
{
public:
    virtual ~Deformation();

    /// The displacement field (3 float channels, world millimetres).
    virtual SharedImage& displacementField() = 0;
    virtual SharedImage const& displacementField() const = 0;
    /// The displacement at a world position (interpolated; the field's border values outside it).
    virtual Eigen::Vector3d displacement(Eigen::Vector3d const& world) const = 0;
    /// Where the content at `world` of the original frame is shown in the warped frame (the forward map, the inverse
    /// of the backward mapping above).
    virtual Eigen::Vector3d transformPoint(Eigen::Vector3d const& world) const = 0;
    /// A deep copy (its own displacement field).
    virtual std::unique_ptr<Deformation> clone() const = 0;
};

}    // namespace Ombrelix
