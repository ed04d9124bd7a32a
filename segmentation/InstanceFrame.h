#pragma once

#include "sdk/image/ImageDescriptor.h"
#include "sdk/seg/Contour.h"

#include <cstdint>
#include <vector>

namespace Ombrelix::Contouring {

/// One frame of the instance image: per voxel the number of the contour covering it (0 where none), kept as runs of
/// one number along x, row by row. Contours cover a small part of most frames, so a frame takes kilobytes where a
/// full image of numbers takes megabytes, most of them zeros the kernel would have to hand out first.
///
/// Immutable: an update makes a new frame, so the GUI thread can read one while the worker builds the next.
class InstanceFrame
{
public:
    /// A contour's footprint and the number it paints.
    struct Painting
    {
        Seg::ContourFootprint const* footprint;
        std::uint32_t number;
    };

    /// A frame with the geometry of `descriptor` and no numbers.
    explicit InstanceFrame(ImageDescriptor descriptor) : m_descriptor(std::move(descriptor)) {}

    ImageDescriptor const& descriptor() const { return m_descriptor; }
    /// The number at a voxel of the frame's grid (the caller checks the bounds).
    std::uint32_t number(int x, int y, int z) const;
    /// This frame after an update of `present` contours: numbers from 1 to `present` are cleared, then each painting
    /// in order sets its number on the voxels its footprint covers (footprints on the frame's grid), the later over
    /// the earlier. Numbers above `present` (of contours gone since) stay where they are not painted over.
    InstanceFrame updated(std::uint32_t present, std::vector<Painting> const& paintings) const;

private:
    /// The voxels x from `begin` to before `end` of a row hold `number`.
    struct Run
    {
        std::int32_t begin;
        std::int32_t end;
        std::uint32_t number;
    };

    /// The buffers of an update, kept by the thread from update to update.
    struct Workspace;

    /// Fills the workspace's stretches: the covered stretches of the footprints, grouped by row (y + z * height) and
    /// in painting order within a row; they may overlap.
    void groupStretchesByRow(std::vector<Painting> const& paintings, Workspace& workspace) const;
    /// Sets `run` over a row's runs, cutting back those it covers (`scratch` saves an allocation per call).
    static void overlay(std::vector<Run>& row, Run const& run, std::vector<Run>& scratch);

    std::size_t rowCount() const { return std::size_t(m_descriptor.height()) * std::size_t(m_descriptor.slices()); }

    ImageDescriptor m_descriptor;
    /// Per row (y + z * height) the index of its first run, and the end of the last row's; empty while no run exists.
    std::vector<std::uint32_t> m_rowStarts;
    /// Each row's runs ordered by x, not overlapping.
    std::vector<Run> m_runs;
};

}    // namespace Ombrelix::Contouring
