#pragma once

#include "io/LabelMaps.h"
#include "sdk/core/Expected.h"

#include <QString>

#include <memory>

namespace Ombrelix {

class DataDescriptor;
class Progress;
class SharedImageSet;

namespace IO {

/// Reads a label-map file given for a dataset whose image is `image`, ready to be stored as its first pixelwise
/// layer (`labelsForDataset`: a map of another size is refused naming both, a segmentation's frames land on the
/// slices they lie on, its segments on the layer's labels of their names). Fails, without writing anything, with the
/// message an import reports. The notes name what the user should know: labelled voxels left outside the image,
/// segments that overlap or are left out. `what` names the file in refusals ("The label map <labelMapPath>" when
/// empty).
Utils::Expected<LabelsOnLayer> readLabelMapForDataset(SharedImageSet const& image, DataDescriptor const& descriptor, QString const& labelMapPath,
                                                      std::string const& what = {});

/// Stores a label map read by `readLabelMapForDataset` as the first pixelwise layer of a dataset: in a local project
/// the container file, its thumbnail and the layer record's flag and time stamp; in a remote project an upload under
/// the dataset's server lock, refused when someone else holds it.
Utils::Expected<void> storeFirstLayerLabelMap(SharedImageSet const& labelMap, DataDescriptor& descriptor, Progress* progress);

}    // namespace IO
}    // namespace Ombrelix
