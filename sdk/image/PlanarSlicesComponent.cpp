/*
 * Copies and compares the component through its base class; a `dynamic_cast` makes a component of
 * another type give false and leaves the target unchanged.
 */
#include "sdk/image/PlanarSlicesComponent.h"

namespace Ombrelix {

bool PlanarSlicesComponent::assign(DataComponentBase const& other)
{
    auto const* planar = dynamic_cast<PlanarSlicesComponent const*>(&other);
    if (!planar)
        return false;
    m_frameOfSlice = planar->m_frameOfSlice;
    m_planeOffsets = planar->m_planeOffsets;
    m_thickness = planar->m_thickness;
    return true;
}

bool PlanarSlicesComponent::equals(DataComponentBase const& other) const
{
    auto const* planar = dynamic_cast<PlanarSlicesComponent const*>(&other);
    // Offsets are compared as stored, so a list of zeros differs from an empty one although
    // `planeOf` gives the same planes.
    return planar && planar->m_frameOfSlice == m_frameOfSlice && planar->m_planeOffsets == m_planeOffsets && planar->m_thickness == m_thickness;
}

}    // namespace Ombrelix
