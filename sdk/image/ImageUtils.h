#pragma once

namespace Ombrelix {

class SharedImageSet;

namespace Utils {

/// Sets window and level of an image set's display options from the value distribution of its focused frame:
/// `lowerClip` and `upperClip` (fractions from 0 to 0.5, for example 0.001) of the darkest and brightest values are
/// cut off (`HistogramDataComponent::computeAutoWindowing`, in original units). `set2d` and `set3d` choose the 2D and
/// the 3D display options (created when missing). False, changing nothing, when the set has no focused frame or the
/// frame holds no elements.
bool autoWindow(SharedImageSet const& image, bool set2d, bool set3d, double lowerClip, double upperClip);

}    // namespace Utils
}    // namespace Ombrelix
