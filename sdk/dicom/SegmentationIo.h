#pragma once

#include "sdk/core/Expected.h"
#include "sdk/dicom/DicomComponents.h"
#include "sdk/dicom/DicomInstance.h"

#include <Eigen/Core>

#include <memory>
#include <string>
#include <vector>

namespace Ombrelix {

class SharedImageSet;

namespace IO {
class ReaderProcess;
}

namespace Dicom {

/// Reads a segmentation object (from its file, or from `Instance::encoded`) into a label map of modality `Label`.
/// The object is checked and decoded by `reader` (DCMTK runs there only), which hands back the label map's grid,
/// voxels (in shared memory), labels and references; this process checks that they hold together before it builds the
/// image set. A damaged object, or the reader's death, time-out or limit on it, fails with the file's name and why.
///
/// Segments become label values (the value recorded when we wrote the object, else the segment number) with their
/// names and colours in `LabelDataComponent`; the referenced series go into `ReferencedInstancesComponent`. Segments
/// that overlap, share a value or were written from several label maps cannot share one map: the voxels then hold
/// codes for combinations of segments, explained by `OverlapEncoderComponent` (see `convertOverlapEncoderToLayers`).
Ombrelix::Utils::Expected<std::unique_ptr<SharedImageSet>> readSegmentation(Instance const& instance, IO::ReaderProcess& reader);

/// Registers the reader's job of `readSegmentation` (part of `addDicomReaderJobs`).
void addSegmentationReaderJob();

/// The image a segmentation refers to: its identification and, per slice, where it lies and which object it is.
struct SegmentationReference
{
    Instance identification;
    /// The source slices in geometric order with the world position of their first pixel.
    std::vector<std::pair<Eigen::Vector3d, InstanceReference>> slices;
};

/// Writes label maps (unsigned 8-bit, one frame each, all on one grid) as one binary segmentation object: one
/// segment per label value and map. With a reference, patient, study and frame of reference are taken over and
/// every frame names the source slice at its position. Only slices that hold voxels of a segment are written as its
/// frames, and only labels that voxels hold as segments (a segment needs a frame), so that the object grows with the
/// labelled voxels. The file is written beside the target and renamed over it.
Ombrelix::Utils::Expected<void> writeSegmentation(std::vector<SharedImageSet const*> const& labelMaps, SegmentationReference const* reference,
                                        std::string const& path);

}    // namespace Dicom
}    // namespace Ombrelix
