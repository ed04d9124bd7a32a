#pragma once

#include <Eigen/Core>

namespace Ombrelix {

/// Marks which voxels of an image take part in display and processing. Shared between the images that use it.
class Mask
{
public:
    virtual ~Mask();
    /// Whether the voxel at (x, y, z) is inside the mask.
    virtual bool contains(Eigen::Vector3i const& voxel) const = 0;
};

/// A box-shaped mask given by how many voxels are cut away at the low and at the high end of each axis.
///
/// Borders are kept non-negative and never cut more than the image: after `setBorder`, lower + upper <= dimensions
/// on every axis.
class CroppingMask : public Mask
{
public:
    explicit CroppingMask(Eigen::Vector3i const& dimensions);

    Eigen::Vector3i const& dimensions() const { return m_dimensions; }

    /// Writes the border widths at the low and the high end of each axis.
    void border(Eigen::Vector3i& lower, Eigen::Vector3i& upper) const;
    /// Sets the border widths, clamped as stated above (a lower border beyond the image is cut first).
    void setBorder(Eigen::Vector3i const& lower, Eigen::Vector3i const& upper);

    bool contains(Eigen::Vector3i const& voxel) const override;

private:
    Eigen::Vector3i m_dimensions;
    Eigen::Vector3i m_lower = Eigen::Vector3i::Zero();
    Eigen::Vector3i m_upper = Eigen::Vector3i::Zero();
};

}    // namespace Ombrelix
