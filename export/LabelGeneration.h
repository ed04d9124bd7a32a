#pragma once

#include "export/ExportOptions.h"
#include "files/GeometricAnnotation.h"
#include "model/LayerDefinitions.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Ombrelix {

class DataDescriptor;
class SharedImageSet;
struct TagType;

namespace Export {

/// How landmarks become label images.
struct LandmarkExportOptions
{
    /// 1: one float blob channel per landmark type; 0: one label map in which type t has the value t + 1.
    std::uint8_t multiChannel = 0;
    /// Blob radius in mm.
    double radius = 5.0;
    bool sharp = false;
};

/// A classification label from the dataset's tag values: for the first encoding of `page` whose filter matches,
/// one 1 x 1 x 1 unsigned 8-bit image holding its value per image of the dataset (as its metadata counts them).
/// Null when no encoding matches.
std::unique_ptr<SharedImageSet> generateLabelsFromTags(DataDescriptor const& dataset, std::vector<TagType> const& tagTypes,
                                                       ExportOptions::TagsEncodingOptions const& page);

/// The geometric annotations of one layer drawn on the grid of `image`; `annotations` holds one list per image.
/// Bounding boxes (kind BoundingBox): a label map in which each box is filled with its type index + 1 (at most 255),
/// the smaller type winning where boxes overlap. Landmarks (kind Landmark): blobs of `options.radius` around each
/// landmark, as a label map (type index + 1) or one float channel per type (every image the same channels, empty
/// ones for an image without landmarks). Null for other kinds and when drawing fails.
std::unique_ptr<SharedImageSet> generateLabelsFromAnnotations(SharedImageSet const& image,
                                                              std::vector<std::vector<GeometricAnnotation>> const& annotations,
                                                              GeometricAnnotationKind kind, LandmarkExportOptions const& options);

}    // namespace Export
}    // namespace Ombrelix
