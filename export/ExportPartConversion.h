#pragma once

#include "sdk/core/Expected.h"

#include <cstdint>
#include <map>
#include <vector>

// Conversions applied to each image part and its label map right before they are written.

namespace Ombrelix {

class Progress;
class SharedImageSet;

namespace Export {

/// Replaces every frame by a 32-bit float copy holding the original values (shift and scale applied), same matrix.
/// Gives the largest amount by which a value was rounded on the way (0 when every value is held exactly: integers up
/// to 2^24 are). Fails, changing nothing and naming the values' range, when a value passes the largest 32-bit float,
/// where it would become an infinity.
Utils::Expected<double> convertToFloat(SharedImageSet& part);

/// Copies the part's NIfTI reading information (handedness, original pixel type) onto the label map, so that the
/// label file is written like the image file.
void copyNiftiInformation(SharedImageSet const& part, SharedImageSet& labelMap);

/// Every voxel holding `sourceValues[k]` takes `targetValues[k]`, all pairs at once.
Utils::Expected<void> remapLabelValues(SharedImageSet& labelMap, std::vector<std::uint16_t> const& sourceValues,
                                       std::vector<std::uint16_t> const& targetValues);

/// Sets every voxel of the 8-bit label map whose value is neither 0 nor one of `definedValues` to 0 (labels deleted
/// from the layer, whose encoding says nothing of them); the voxels cleared per value.
std::map<std::uint16_t, std::int64_t> dropUndefinedLabels(SharedImageSet& labelMap, std::vector<std::uint16_t> const& definedValues);

/// Whether every frame of `labelMap` lies on the grid of the part's frame of the same index: equal width, height and
/// slices, and image-to-world matrices equal within a relative 1e-12.
bool isOnImageGrid(SharedImageSet const& labelMap, SharedImageSet const& part);

/// Resamples the label map (nearest neighbour, in place) onto the part's frames unless it lies on them already.
Utils::Expected<void> resampleLabelsOntoImage(SharedImageSet& labelMap, SharedImageSet const& part, Progress* progress);

/// With patient information preserved: the label map gets a copy of the part's "EncryptedAttributesExtension"
/// property group, when the part has one.
void copyEncryptedAttributes(SharedImageSet const& part, SharedImageSet& labelMap);

}    // namespace Export
}    // namespace Ombrelix
