#pragma once

#include "sdk/dicom/DicomInstance.h"
#include "sdk/image/Data.h"

#include <memory>
#include <string>
#include <vector>

namespace Ombrelix {

class SharedImageSet;

namespace Dicom {

/// Our modality for a DICOM modality text ("CT", "MR", ...); `NA` for those we do not tell apart.
Data::Modality modalityOf(std::string const& dicomModality);

/// Gives the image set the patient, study and series identification of the object.
void attachImageInfo(SharedImageSet& images, Instance const& instance);

/// Puts image objects (with their pixels) together into image sets: one set per series, or per group of objects of
/// one size and orientation within a series. Slices are stacked in geometric order along the normal; objects at the
/// same position become the frames of a time series, ordered by time. Objects without position become 2D frames in
/// instance order. Each set carries `ImageInfoDataComponent` and `SourceInfoComponent`.
///
/// Sets come in a fixed order (patient, study, series number and UID), so that the same objects give the same list.
std::vector<std::unique_ptr<SharedImageSet>> assembleSeries(std::vector<InstancePtr> const& images);

}    // namespace Dicom
}    // namespace Ombrelix
