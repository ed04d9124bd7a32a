#pragma once

#include "sdk/core/Expected.h"
#include "sdk/dicom/DicomInstance.h"
#include "sdk/image/Data.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Ombrelix {

class Progress;
class SharedImageSet;

namespace Dicom {

/// Reads one frame of an image object into a buffer of `Instance::frameBytes()` bytes; called from several threads.
using FrameReader = std::function<Ombrelix::Utils::Expected<void>(Instance const& instance, int frame, char* target)>;

/// Our modality for a DICOM modality text ("CT", "MR", ...); `NA` for those we do not tell apart.
Data::Modality modalityOf(std::string const& dicomModality);

/// Gives the image set the patient, study and series identification of the object.
void attachImageInfo(SharedImageSet& images, Instance const& instance);

/// Puts image objects together into image sets: one set per series, or per group of objects of one size and
/// orientation within a series. Slices are stacked in geometric order along the normal; objects at the same
/// position become the frames of a time series, ordered by time. Objects without position become 2D frames in
/// instance order. Each set carries `ImageInfoDataComponent` and `SourceInfoComponent`.
///
/// The frames' pixels are read with `read` straight into the images, in parallel. A set whose pixels cannot all be
/// read is left out with a log line. Sets come in a fixed order (patient, study, series number and UID), so that the
/// same objects give the same list. Fails only when canceled.
Ombrelix::Utils::Expected<std::vector<std::unique_ptr<SharedImageSet>>> assembleSeries(std::vector<InstancePtr> const& images, FrameReader const& read,
                                                                                       Progress* progress);

}    // namespace Dicom
}    // namespace Ombrelix
