#pragma once

#include "export/ExportLabel.h"
#include "sdk/core/Expected.h"
#include "sdk/seg/FrameResampling.h"
#include "utils/RegionOfInterest.h"

#include <Eigen/Core>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The operations that turn a loaded dataset into the image parts and labels the export writes. Each works in place on
// the run's own copies; the run calls them in its fixed order and decides from the options whether a step applies.

namespace Ombrelix {

class DataDescriptor;
class Progress;
class SharedImageSet;

namespace Export {

/// One image file to write and its labels.
struct ImagePart
{
    std::unique_ptr<SharedImageSet> image;
    Label label;
};

/// The label map of pixelwise layer `layerIndex`, made to fit `image` and carrying the layer's label names and
/// colours. When the dataset has no stored label map: an all-zero one if it is `consideredAnnotated`, else null.
/// An error when the stored label map cannot be read (the dataset's labels are then unknown, not empty).
Utils::Expected<std::unique_ptr<SharedImageSet>> loadPixelwiseLabelMap(DataDescriptor const& dataset, std::size_t layerIndex,
                                                                       SharedImageSet const& image, bool consideredAnnotated,
                                                                       Progress* progress);

/// Burns the rotation of each frame into its voxels (linear interpolation, in place), channel batch by channel
/// batch, for volumes only (the focused frame has at least 2 slices). `paddingMode`: 0 zero padding, 1 mirror,
/// 2 repeat the border; any other value logs "Invalid padding mode" and keeps the default padding.
/// The label map is not baked: it is resampled onto the written image's grid at the end.
Utils::Expected<void> bakeOrientation(SharedImageSet& image, int paddingMode);

/// Resamples the frames in place: `target` 0 onto voxels of `spacing`, 1 onto `dimensions` voxels.
Utils::Expected<void> resampleImage(SharedImageSet& image, int target, Eigen::Vector3d const& spacing, Eigen::Vector3i const& dimensions);

/// Empties the set's image information (patient, study, series) and drops the UIDs of its DICOM source objects
/// (written DICOM files then get new UIDs and refer only to each other). For a format whose identifier begins with
/// "DICOM.DicomIoAlgorithm" it warns first that the written DICOM files may be invalid.
void removePatientInformation(SharedImageSet& image, std::string const& formatIdentifier);

/// The annotations of geometric layer `layerIndex`, one list per frame of the image (`frameCount` entries).
/// Nothing when the dataset has none and is not `consideredAnnotated` (then empty lists); an error when its stored
/// annotations cannot be read.
Utils::Expected<std::optional<FrameAnnotations>> loadGeometricAnnotations(DataDescriptor const& dataset, std::size_t layerIndex,
                                                                           int frameCount, bool consideredAnnotated, Progress* progress);

/// How the annotations of a geometric layer are exported (the layer's encoding).
struct GeometricEncoding
{
    /// 0 landmarks as label map, 1 landmarks as multi-channel blobs, 2 landmarks as coordinates, 3 bounding boxes
    /// as label map, 4 bounding boxes as corner coordinates, 5 lines as corner coordinates.
    int mode = 0;
    /// Landmark blob radius in mm.
    double radius = 5.0;
    bool sharp = false;
};

/// Gives each annotation of type index t the type v - 1, v being the target value listed at the position of
/// source value t + 1; annotations whose value is 0 (or whose type is not listed) are removed.
void remapAnnotationTypes(FrameAnnotations& annotations, std::vector<std::uint16_t> const& sourceValues,
                          std::vector<std::uint16_t> const& targetValues);

/// The labels of geometric annotations in an encoding: a generated label map (modes 0, 1 after remapping the types
/// through the value tables, 3), the annotations themselves for coordinate files (2, 4, 5), nothing otherwise.
Label geometricLabel(SharedImageSet const& image, FrameAnnotations annotations, GeometricEncoding const& encoding,
                     std::vector<std::uint16_t> const& sourceValues, std::vector<std::uint16_t> const& targetValues);

/// Keeps only labelled frames when `onlyLabelledFrames` is set and the set has at least 2 frames: a frame stays when
/// its `consideredAnnotated` flag is set or its labels (label map voxels, else annotations) are not empty; without
/// any labels only flagged frames stay. Removed frames leave the set and the labels alike.
/// Returns the 1-based numbers of the frames that stayed, in order; empty for a set of fewer than 2 frames.
Utils::Expected<std::vector<std::int32_t>> filterFrames(SharedImageSet& image, Label& label, std::vector<bool> const& consideredAnnotated,
                                                        bool onlyLabelledFrames);

/// The dataset's region of interest on the grid of its freshly loaded `image`.
RegionOfInterest regionOfInterest(DataDescriptor const& dataset, SharedImageSet const& image);

/// Cuts `images` (an image or a label map) down to the region, in place. On a set whose focused frame lies on
/// another grid than the region's (baked, resampled, or labels generated on such a grid) the region is carried over
/// through world space: the voxels of that grid whose centres lie inside the region. An error when nothing is left.
Utils::Expected<void> cropToRegion(SharedImageSet& images, RegionOfInterest const& region);

/// Mirrors 2D images along Y (the focused frame has at most one slice and a height of at least 2): every frame of
/// the image when `flipImage`, and every frame of the label map when there is one. Annotations are not changed.
void flipY(SharedImageSet& image, SharedImageSet* labelMap, bool flipImage);

/// One part per frame for multi-frame images, with the frame's labels: its label-map frame, or its annotations as a
/// one-frame list, or empty labels. Single-frame parts pass unchanged. A label map whose frames do not match leaves
/// the parts beyond its frames without label map; the lists always stay index for index.
std::vector<ImagePart> splitMultiImages(std::vector<ImagePart> parts);

}    // namespace Export
}    // namespace Ombrelix
