#pragma once

#include "sdk/core/Expected.h"

#include <QString>

#include <memory>

namespace Ombrelix {

class DataDescriptor;
class Progress;
class SharedImageSet;

namespace IO {

/// Reads a label-map file given for a dataset whose image is `image`, ready to be stored as its first pixelwise
/// layer: label modality and unsigned 8-bit values (unsigned 16-bit and signed values converted), of the image's size
/// and brought onto its grid by world position when its placement differs. Fails, without writing anything, with the
/// message an import reports.
Utils::Expected<std::unique_ptr<SharedImageSet>> readLabelMapForDataset(SharedImageSet const& image, DataDescriptor const& descriptor,
                                                                        QString const& labelMapPath);

/// Stores a label map read by `readLabelMapForDataset` as the first pixelwise layer of a dataset: in a local project
/// the container file, its thumbnail and the layer record's flag and time stamp; in a remote project an upload under
/// the dataset's server lock, refused when someone else holds it.
Utils::Expected<void> storeFirstLayerLabelMap(SharedImageSet const& labelMap, DataDescriptor& descriptor, Progress* progress);

}    // namespace IO
}    // namespace Ombrelix
