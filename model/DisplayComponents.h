#pragma once

#include <vector>

namespace Ombrelix {

class SharedImageSet;
struct PixelwiseLabelType;
struct ViewerMetadata;

// How a dataset's stored viewer settings and its layer's labels show on an image set.
namespace Utils {

/// Writes the stored 2D window and level into the set's 2D display options and, when its focused frame has several
/// slices, the 3D ones into its 3D display options (each created when missing).
void setWindowLevel(SharedImageSet const& set, ViewerMetadata const& metadata);

/// Writes names, colours and visibility of a layer's labels into the set's `LabelDataComponent` (created when
/// missing). Every configuration present takes the layer flags `visible2d` and `visible3d`; a label of the list is
/// visible where its layer flag is set and `labelVisible` (by position; missing entries count as visible) allows it.
/// The label of value 0 is never visible. Configurations of values not in `labels` stay.
void setLabelDataComponent(SharedImageSet const& set, std::vector<PixelwiseLabelType> const& labels, bool visible2d,
                           bool visible3d, std::vector<bool> const& labelVisible);

/// Writes the colour of each of `labels` into the configuration of its value in the set's `LabelDataComponent`, where
/// there is one; names and visibility stay.
void setLabelColours(SharedImageSet const& set, std::vector<PixelwiseLabelType> const& labels);

}    // namespace Utils
}    // namespace Ombrelix
