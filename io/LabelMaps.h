#pragma once

#include "sdk/core/Expected.h"

#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace Ombrelix {

class Progress;
class SharedImageSet;
struct PixelwiseLabelType;
template <class T>
class LayerDefinition;

namespace IO {

/// Reads a label-map file and makes it fit `image` (the dataset image; null to skip the fitting): the set becomes a
/// label map, unsigned 16-bit and signed 8- or 16-bit values become unsigned 8-bit, and a map on another grid (size,
/// spacing, orientation or origin) is resampled by world position (nearest label) onto the image. Fails with:
/// - "Could not load '<path>' as label map" when nothing could be read;
/// - "Imported labels cannot be placed on the dataset: <reason>." when it lies outside the image (naming how the
///   grids differ) or cannot be resampled;
/// - "Cannot load label maps due to invalid values (must be between 0 and 250)." for a value outside 0 to 250, in
///   any pixel type;
/// - "Imported labels are incompatible with the dataset: <reason>." when it still does not fit (another frame count,
///   several channels, a pixel type that is not converted).
/// A map that lies partly outside the image is placed where it lies; what it leaves out is logged and added to
/// `notes` when given (`Seg::outsideNote`).
Utils::Expected<std::unique_ptr<SharedImageSet>> loadLabelMapFromPath(QString const& path, SharedImageSet const* image,
                                                                      Progress* progress, std::vector<std::string>* notes = nullptr);
/// The fitting of `loadLabelMapFromPath` alone, for a label map read without an image.
Utils::Expected<std::unique_ptr<SharedImageSet>> fitLabelMapToImage(std::unique_ptr<SharedImageSet> labels, SharedImageSet const& image,
                                                                    Progress* progress, std::vector<std::string>* notes = nullptr);

/// What the user should know of segments of a DICOM object that overlap in `labels` (a label map of codes for
/// combinations of segments, `Dicom::OverlapEncoderComponent`): for each combination of several segments that holds
/// voxels, the segments, their voxels, the label that holds them and `whatIsDone` with that label ("Liver and Spleen
/// overlap in 84 voxels; the file's label 3 ("Liver + Spleen") holds them: <whatIsDone>"). Empty for other maps.
std::vector<std::string> overlapNotes(SharedImageSet const& labels, std::string const& whatIsDone);

/// A label map put on the labels of a layer, and what the user should know of it.
struct LabelsOnLayer
{
    std::unique_ptr<SharedImageSet> labelMap;
    std::vector<std::string> notes;
};

/// What becomes of a segmentation none of whose segments a label of the layer is named like.
enum class UnnamedSegments
{
    /// The map is taken by its numbers, with a note that says so (a layer of labels that only number them).
    ShownByNumbers,
    /// The segmentation is refused, naming its segments: its numbers would show its segments as the layer's labels.
    Refused,
};

/// The segments of a DICOM segmentation (`labels` as read, combination codes included; a map that names the series
/// it was made for or carries the combinations of its segments) on the labels of `layer` by
/// name, as the DICOM import maps them: each segment's voxels take the value of the layer's label of its name
/// (`normalizedLabelName`). A voxel that segments share holds the last of them that the layer names, since the layer
/// holds one label a voxel; a segment that no label is named like is left out. The notes name each overlap and the
/// segment that holds it, and each segment left out with its voxels. A layer that names none of the segments is
/// dealt with as `unnamed` says ("No label of the layer "Organs" is named "Pancreas", the segment of the
/// segmentation"); any other label map is given back unchanged.
Utils::Expected<LabelsOnLayer> segmentsOnLayerLabels(std::unique_ptr<SharedImageSet> labels, LayerDefinition<PixelwiseLabelType> const& layer,
                                                     UnnamedSegments unnamed);

/// The label maps of a DICOM label-map object, with overlapping segments split into one label map per layer; a set
/// without label names and colours is taken as it is (logged as an error). Empty when the location cannot be read.
std::vector<std::unique_ptr<SharedImageSet>> loadLabelmapLayers(std::string const& location, Progress* progress);

}    // namespace IO
}    // namespace Ombrelix
