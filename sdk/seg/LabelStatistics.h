#pragma once

#include "sdk/seg/ImageUtils.h"

#include <functional>
#include <unordered_map>
#include <vector>

namespace Ombrelix {

class Progress;
class SharedImageSet;

namespace Seg {

/// Per label map, per label value other than 0 that occurs in its focused frame: the statistics of one channel of
/// the image's focused frame under that label (original values, passed through `mapping` when it is set), with the
/// label's voxel count and mean pixel position. One pass over the voxels, in parallel.
///
/// A label map whose focused frame does not have the image's dimensions gets an empty map. Reports to `progress`
/// and checks between blocks of rows whether its task was canceled; a canceled computation returns no maps at all.
/// No maps either without an image frame or for a channel that does not exist.
std::vector<std::unordered_map<int, Utils::Statistics>> computeLabelStatistics(SharedImageSet const* image,
                                                                               std::vector<SharedImageSet const*> const& labelMaps,
                                                                               std::function<double(double)> mapping, int channel,
                                                                               Progress* progress);

}    // namespace Seg
}    // namespace Ombrelix
