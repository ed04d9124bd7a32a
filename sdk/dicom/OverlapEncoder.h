#pragma once

#include "sdk/image/DataComponent.h"
#include "sdk/image/LabelDataComponent.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Ombrelix {

class SharedImageSet;

namespace Dicom {

/// Explains a label map whose voxels hold codes for combinations of segments (segments that overlap, share a label
/// value or belong to different label maps): code c stands for the segments `codes().at(c)`. Code 0 is empty.
///
/// Persistent form: one sub-group "segment" per segment ("labelValue", "layer", "name", "color", "visible2d",
/// "visible3d"), then one sub-group "code" per code ("value" and the list "segments").
class OverlapEncoderComponent : public DataComponent<OverlapEncoderComponent>
{
public:
    struct Segment
    {
        /// The value the segment takes in its label map.
        int labelValue = 0;
        /// The label map it was written from, when known (-1 otherwise).
        int layer = -1;
        LabelDataComponent::LabelConfig config;
    };

    OverlapEncoderComponent() = default;

    std::string id() const override { return "Dicom.OverlapEncoderComponent"; }

    std::vector<Segment> const& segments() const { return m_segments; }
    void setSegments(std::vector<Segment> segments) { m_segments = std::move(segments); }
    /// Code to the indices (into `segments`) of the segments present where a voxel holds it.
    std::map<int, std::vector<int>> const& codes() const { return m_codes; }
    void setCodes(std::map<int, std::vector<int>> codes) { m_codes = std::move(codes); }

    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;

private:
    std::vector<Segment> m_segments;
    std::map<int, std::vector<int>> m_codes;
};

/// The layer of each segment when they are split (`convertOverlapEncoderToLayers`): the recorded ones when they are
/// all known and free of conflicts (segments that overlap or share a value), else the first layer each fits.
std::vector<int> layersOfSegments(OverlapEncoderComponent const& encoder);

/// Splits a label map with an `OverlapEncoderComponent` into label maps (layers) in which no two segments overlap
/// or share a value: the layers they were written from when that works, else each segment goes into the first layer
/// it fits. Each layer is an unsigned 8-bit label map with the segments' values and a `LabelDataComponent` of their
/// names; the other components are copied. Empty for a label map without that component.
std::vector<std::unique_ptr<SharedImageSet>> convertOverlapEncoderToLayers(SharedImageSet const& labelMap);

}    // namespace Dicom
}    // namespace Ombrelix
