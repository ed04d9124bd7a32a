#pragma once

#include <cstdint>

// The private block in which our segmentation objects record, per segment, the label value and the label map it
// was written from (so that label values like 3, 7, 12 come back as they were, not as segment numbers 1, 2, 3).
namespace Ombrelix::Dicom::SegmentationTags {

inline constexpr std::uint16_t group = 0x0077;
inline constexpr std::uint16_t creatorElement = 0x0010;
inline constexpr char creator[] = "OMBRELIX DADORU 1";
/// US: the label value of the segment.
inline constexpr std::uint16_t labelValueElement = 0x1010;
/// US: the index of the label map (layer) the segment was written from.
inline constexpr std::uint16_t layerElement = 0x1011;

}    // namespace Ombrelix::Dicom::SegmentationTags
