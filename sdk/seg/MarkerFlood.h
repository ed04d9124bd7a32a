#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace Ombrelix::Seg {

/// The relief a marker flood runs over: one level per voxel, the values quantised to `levels` steps over their range
/// (order kept; values closer than a step may share a level), inside a frame one voxel wide (no frame along z for a
/// single slice), so that the flood visits neighbours without bounds checks. Built once per image and kept for every
/// flood over it.
class FloodRelief
{
public:
    static constexpr int levels = 1 << 16;

    /// `values` holds one value per voxel of `dimensions`, x fastest; built on all cores.
    FloodRelief(float const* values, std::array<int, 3> const& dimensions);

    std::array<int, 3> const& dimensions() const { return m_dimensions; }
    std::size_t voxelCount() const;
    /// Extent of the framed volume along each axis.
    std::array<std::size_t, 3> const& framed() const { return m_framed; }
    std::size_t framedIndex(int x, int y, int z) const;
    std::uint16_t level(std::size_t framedVoxel) const { return m_levels[framedVoxel]; }
    /// Offsets of the fully connected neighbours in the framed volume, in raster order (z, then y, then x slowest
    /// to fastest), as 26 in a volume and 8 in a single slice.
    std::vector<std::ptrdiff_t> const& neighbours() const { return m_neighbours; }

private:
    std::array<int, 3> m_dimensions;
    std::array<std::size_t, 3> m_framed;
    std::vector<std::uint16_t> m_levels;
    std::vector<std::ptrdiff_t> m_neighbours;
};

/// Grows the markers (0 for voxels still to decide; any other value is a marker) over the relief, fully connected and
/// without watershed lines: the lowest voxels next to a flooded region are taken first, and among equal levels the
/// voxel queued first, so the result is voxel for voxel that of ITK's morphological watershed from markers
/// (Beucher's flood with a hierarchical queue) over the relief's levels, ties included. The queue holds a bucket per
/// level: linear in the number of voxels.
///
/// `abort` is polled every few thousand voxels; on abort nothing is returned. `progress` (may be empty) is told the
/// voxels taken so far and the voxel count.
std::optional<std::vector<std::uint8_t>> floodFromMarkers(FloodRelief const& relief, std::vector<std::uint8_t> const& markers,
                                                          std::atomic<bool> const& abort,
                                                          std::function<void(std::size_t, std::size_t)> const& progress = {});

}    // namespace Ombrelix::Seg
