/*
 * Implements a box mask as two border widths per axis, which `setBorder` clamps and `contains`
 * turns into a half-open range of voxels.
 */
#include "sdk/image/Mask.h"

namespace Ombrelix {

Mask::~Mask() = default;

CroppingMask::CroppingMask(Eigen::Vector3i const& dimensions) : m_dimensions(dimensions.cwiseMax(0)) {}

void CroppingMask::border(Eigen::Vector3i& lower, Eigen::Vector3i& upper) const
{
    lower = m_lower;
    upper = m_upper;
}

void CroppingMask::setBorder(Eigen::Vector3i const& lower, Eigen::Vector3i const& upper)
{
    m_lower = lower.cwiseMax(0).cwiseMin(m_dimensions);
    // With 10 voxels, borders of 7 and 5 become 7 and 3, which leaves an empty box.
    m_upper = upper.cwiseMax(0).cwiseMin(m_dimensions - m_lower);
}

bool CroppingMask::contains(Eigen::Vector3i const& voxel) const
{
    return (voxel.array() >= m_lower.array()).all() && (voxel.array() < (m_dimensions - m_upper).array()).all();
}

}    // namespace Ombrelix
