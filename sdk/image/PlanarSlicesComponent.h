#pragma once

#include "sdk/image/DataComponent.h"

#include <vector>

namespace Ombrelix {

/// Marks a stack whose slices were given one by one as planes, as the frames of a DICOM segmentation are: for each
/// slice the number (from 1) of the first frame lying there, 0 where no frame does, and how thick a frame is where the
/// file says so (0: a plane). Sampled onto another grid, a frame lands only on the slices within half a slice of its
/// plane (or of its thickness), never across the gap to the next frame. Kept in memory only.
class PlanarSlicesComponent : public TemporaryDataComponent
{
public:
    PlanarSlicesComponent() = default;
    PlanarSlicesComponent(std::vector<int> frameOfSlice, double thickness) : m_frameOfSlice(std::move(frameOfSlice)), m_thickness(thickness) {}

    std::string id() const override { return "PlanarSlicesComponent"; }
    std::unique_ptr<DataComponentBase> clone() const override { return std::make_unique<PlanarSlicesComponent>(m_frameOfSlice, m_thickness); }
    bool assign(DataComponentBase const& other) override;
    bool equals(DataComponentBase const& other) const override;

    std::vector<int> const& frameOfSlice() const { return m_frameOfSlice; }
    double thickness() const { return m_thickness; }

private:
    std::vector<int> m_frameOfSlice;
    double m_thickness = 0.0;
};

}    // namespace Ombrelix
