#pragma once

#include "sdk/algorithm/Algorithm.h"

#include <Eigen/Core>

#include <memory>
#include <string>
#include <variant>

namespace Ombrelix {

class SharedImageSet;

/// Resamples the frames of an image set onto another grid, in world space: onto the frames of a reference image set
/// (input frame i onto reference frame i, or the last reference frame when the reference has fewer), or onto a grid
/// that covers each frame's own box with a chosen spacing or a chosen number of voxels.
///
/// Label maps (label modality) are sampled with nearest neighbour, so the result holds no value the input lacks;
/// other images with linear interpolation. Voxels outside the input become 0. Pixel type and channels stay. A label
/// map whose slices are planes given one by one (`PlanarSlicesComponent`) has each plane placed on the nearest slices
/// of the grid instead, and fails when a plane holding labels lands on none.
///
/// By default the output is a new image set (name, modality, properties and components of the input, frames
/// resampled); with `setCreateNew(false)` the input's frames are replaced instead and the output is empty. Either way
/// the input stays untouched when the computation fails.
class ImageResamplingAlgorithm : public Algorithm
{
public:
    explicit ImageResamplingAlgorithm(SharedImageSet* input, SharedImageSet const* reference = nullptr);
    ~ImageResamplingAlgorithm() override;

    /// Resample each frame's box onto voxels of this size (world units along x, y, z) instead of the reference's
    /// grid. Single-slice frames stay single-slice.
    void setTargetSpacing(Eigen::Vector3d const& spacing);
    /// Resample each frame's box onto this many voxels along x, y, z instead of the reference's grid.
    /// Single-slice frames stay single-slice.
    void setTargetDimensions(Eigen::Vector3i const& dimensions);

    void setCreateNew(bool createNew) { m_createNew = createNew; }
    bool createNew() const { return m_createNew; }

    void compute() override;
    OwningDataList takeOutput() override;
    /// Why the last computation failed; empty after a success.
    std::string const& message() const { return m_message; }

private:
    SharedImageSet* m_input;
    SharedImageSet const* m_reference;
    std::variant<std::monostate, Eigen::Vector3d, Eigen::Vector3i> m_target;
    bool m_createNew = true;
    std::unique_ptr<SharedImageSet> m_output;
    std::string m_message;
};

}    // namespace Ombrelix
