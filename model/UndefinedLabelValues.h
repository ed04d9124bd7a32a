#pragma once

#include "model/LayerDefinitions.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Ombrelix {

class SharedImageSet;

/// The values other than 0 that a label map holds and no label of `labels` defines, each with its voxels over all
/// frames. Such a value would be read as whatever label takes it later: a layer's map that holds one is not saved,
/// and an imported map that holds one is refused.
std::map<int, std::int64_t> undefinedLabelValues(SharedImageSet const& labelMap, std::vector<PixelwiseLabelType> const& labels);

/// Why `labelMap`, imported as `what` (the file's name) into `layer`, is refused for the values no label of the layer
/// defines, with their voxels: "<what> holds the value 253 (12 voxels), which no label of the layer "Organs" defines".
/// Empty when every value it holds is a label of the layer.
std::string undefinedValuesRefusal(std::string const& what, SharedImageSet const& labelMap, LayerDefinition<PixelwiseLabelType> const& layer);

}    // namespace Ombrelix
