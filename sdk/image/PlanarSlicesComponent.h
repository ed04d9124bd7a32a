#pragma once

#include "sdk/image/DataComponent.h"

#include <vector>

namespace Ombrelix {

/// Marks a stack whose slices were given one by one as planes, as the frames of a DICOM segmentation are: for each
/// slice the number (from 1) of the first frame lying there, 0 where no frame does, how far that frame's plane lies off
/// the slice's centre (in slices, along the stack; none given: on it), and how thick a frame is where the file says so
/// (0: a plane). Sampled onto another grid, a frame lands only on the slices it lies on or, by its thickness, covers
/// (see `Seg::placePlanarSlices`), never across the gap to the next frame. Kept in memory only.
class PlanarSlicesComponent : public TemporaryDataComponent
{
public:
    PlanarSlicesComponent() = default;
    PlanarSlicesComponent(std::vector<int> frameOfSlice, double thickness, std::vector<double> planeOffsets = {})
        : m_frameOfSlice(std::move(frameOfSlice)), m_planeOffsets(std::move(planeOffsets)), m_thickness(thickness)
    {
    }

    std::string id() const override { return "PlanarSlicesComponent"; }
    std::unique_ptr<DataComponentBase> clone() const override
    {
        return std::make_unique<PlanarSlicesComponent>(m_frameOfSlice, m_thickness, m_planeOffsets);
    }
    bool assign(DataComponentBase const& other) override;
    bool equals(DataComponentBase const& other) const override;

    std::vector<int> const& frameOfSlice() const { return m_frameOfSlice; }
    /// Where the plane of the frame of `slice` lies, in slices of the stack (the slice's index when none was given).
    double planeOf(std::size_t slice) const { return double(slice) + (slice < m_planeOffsets.size() ? m_planeOffsets[slice] : 0.0); }
    std::vector<double> const& planeOffsets() const { return m_planeOffsets; }
    double thickness() const { return m_thickness; }

private:
    std::vector<int> m_frameOfSlice;
    std::vector<double> m_planeOffsets;
    double m_thickness = 0.0;
};

}    // namespace Ombrelix
