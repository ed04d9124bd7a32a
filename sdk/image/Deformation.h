#pragma once

#include "sdk/image/DataComponent.h"

#include <Eigen/Core>

#include <memory>
#include <utility>
#include <vector>

namespace Ombrelix {

class SharedImage;
class SharedImageSet;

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

/// The warps attached to frames of an image set, held by frame (a frame that leaves the set takes its warp with
/// it). Never stored; a copied set starts without warps.
class DeformationDataComponent : public TemporaryDataComponent
{
public:
    std::string id() const override { return "DeformationDataComponent"; }
    std::unique_ptr<DataComponentBase> clone() const override;
    bool assign(DataComponentBase const& other) override;
    bool equals(DataComponentBase const& other) const override;

    std::shared_ptr<Deformation> deformation(std::shared_ptr<SharedImage> const& frame) const;
    void setDeformation(std::shared_ptr<SharedImage> const& frame, std::shared_ptr<Deformation> deformation);

private:
    std::vector<std::pair<std::weak_ptr<SharedImage>, std::shared_ptr<Deformation>>> m_attached;
};

/// The warp attached to a frame of the set (-1: the focused frame); null when there is none.
std::shared_ptr<Deformation> frameDeformation(SharedImageSet const& images, int index = -1);
/// Attaches (or with null detaches) a frame's warp; false for an index out of range.
bool setFrameDeformation(SharedImageSet& images, std::shared_ptr<Deformation> deformation, int index = -1);

}    // namespace Ombrelix
