#pragma once

#include "sdk/image/DataPointer.h"
#include "sdk/image/SharedImageSet.h"

#include <Eigen/Core>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace Ombrelix {
class SharedImageSet;
}

namespace Ombrelix::Seg {

/// Paints label values into a label map over an image. The annotation panel points it at the loaded dataset's
/// image and the label map of its active layer, or at nothing; the brush-like tools paint through it.
///
/// A dab covers the voxels of the focused frame whose centres lie within the radius (in mm) of a stroke segment,
/// and always the voxels the segment itself passes through; restricted to a plane, only the layer of voxels the plane
/// cuts, measured within the plane. With an adaptiveness above 0 only voxels whose value is near the stroke's take the
/// label: the stroke's value is the median image value of the 3 x 3 x 3 voxels where it began, and a voxel is near it
/// when they differ by at most (1 - adaptiveness) times the value range within the dab's box grown by one voxel. The
/// value read is the image's, smoothed first the set number of iterations (a 1-2-1 kernel along each axis per
/// iteration) when filter input is on. The filter (noise suppression) takes a majority of each voxel and its face
/// neighbours, inside the dab or not: at least four of them accepted; it drops lone accepted voxels and fills pin
/// holes. Sample on path keeps only the accepted voxels connected to the segment's path. Voxels of preserved labels
/// are never written.
class LabelPainter
{
public:
    /// The layer of voxels a 2D dab is limited to: the plane through `point` with unit normal `normal`.
    struct Plane
    {
        Eigen::Vector3d point;
        Eigen::Vector3d normal;
    };

    /// The voxels a dab covers: a mask over a box of label-map voxels, `low` its first corner.
    struct Footprint
    {
        Eigen::Vector3i low = Eigen::Vector3i::Zero();
        Eigen::Vector3i size = Eigen::Vector3i::Zero();
        /// One flag per voxel of the box, x fastest.
        std::vector<std::uint8_t> mask;

        bool empty() const;
    };

    struct Result
    {
        /// Voxels whose value changed.
        std::size_t changed = 0;
        /// Whether a non-zero label was written somewhere.
        bool labelWritten = false;
    };

    /// The image and the label map to paint into; both null for none. Neither is owned: one that is destroyed reads as
    /// null from then on.
    void setCurrent(SharedImageSet* image, SharedImageSet* labelMap);
    SharedImageSet* image() const { return m_image; }
    SharedImageSet* labelMap() const { return m_labelMap; }

    double radiusMM() const { return m_radius; }
    void setRadiusMM(double radius) { m_radius = std::max(0.0, radius); }
    double adaptiveness() const { return m_adaptiveness; }
    /// Clamped to 0 .. 1.
    void setAdaptiveness(double adaptiveness);
    bool sampleOnPath() const { return m_sampleOnPath; }
    void setSampleOnPath(bool sample) { m_sampleOnPath = sample; }
    bool filter() const { return m_filter; }
    void setFilter(bool filter) { m_filter = filter; }
    bool filterInput() const { return m_filterInput; }
    void setFilterInput(bool filter) { m_filterInput = filter; }
    int filterInputIterations() const { return m_filterIterations; }
    /// Clamped to 0 .. 100.
    void setFilterInputIterations(int iterations);
    std::uint8_t label() const { return m_label; }
    void setLabel(std::uint8_t label) { m_label = label; }
    bool preserveLabel(std::uint8_t value) const { return m_preserved[value]; }
    void setPreserveLabel(std::uint8_t value, bool preserve) { m_preserved[value] = preserve; }

    /// Starts a stroke at a world point: takes the stroke's value there (the median of its neighbourhood).
    void beginStroke(Eigen::Vector3d const& world);
    /// What a dab from `from` to `to` would paint, without painting.
    Footprint footprint(Eigen::Vector3d const& from, Eigen::Vector3d const& to, std::optional<Plane> const& plane = std::nullopt) const;
    /// Paints the label over the dab from `from` to `to` (a ball or disc when they are equal).
    Result paint(Eigen::Vector3d const& from, Eigen::Vector3d const& to, std::optional<Plane> const& plane = std::nullopt);

private:
    std::optional<double> referenceValueAt(Eigen::Vector3d const& world) const;

    DataPointer<SharedImageSet> m_image;
    DataPointer<SharedImageSet> m_labelMap;
    double m_radius = 1.0;
    double m_adaptiveness = 0.0;
    bool m_sampleOnPath = false;
    bool m_filter = false;
    bool m_filterInput = false;
    int m_filterIterations = 0;
    std::uint8_t m_label = 1;
    std::array<bool, 256> m_preserved{};
    /// The stroke's value, when the stroke began over the image.
    std::optional<double> m_strokeValue;
};

}    // namespace Ombrelix::Seg
