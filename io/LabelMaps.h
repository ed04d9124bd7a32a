#pragma once

#include "model/LabelPlacement.h"
#include "sdk/core/Expected.h"

#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace Ombrelix {

class Progress;
class SharedImageSet;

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

/// The label maps of a DICOM label-map object, with overlapping segments split into one label map per layer; a set
/// without label names and colours is taken as it is (logged as an error). Empty when the location cannot be read.
std::vector<std::unique_ptr<SharedImageSet>> loadLabelmapLayers(std::string const& location, Progress* progress);

}    // namespace IO
}    // namespace Ombrelix
