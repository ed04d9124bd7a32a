#pragma once

#include "sdk/seg/MorphologicalOperationsAlgorithm.h"

#include <QString>

#include <Eigen/Core>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Ombrelix {

class ImageDescriptor;
class Progress;
class SharedImage;
class SharedImageSet;
template <class T>
class TypedImage;

namespace Geometry {
class AlignedBox;
}

namespace Utils {

/// Boxes in world coordinates, each with the label value that belongs to it.
using BoxList = std::vector<std::pair<Geometry::AlignedBox, std::size_t>>;

/// Value statistics of the voxels of one label.
struct Statistics
{
    double min = 0.0;
    double max = 0.0;
    double mean = 0.0;
    /// Population standard deviation.
    double standardDeviation = 0.0;
    std::string text;
    std::uint64_t count = 0;
    /// Values whose magnitude is at most the double machine epsilon (2^-52).
    std::uint64_t zeroCount = 0;
    /// Values above that epsilon.
    std::uint64_t nonZeroCount = 0;
    /// Where the label lies: the mean pixel coordinates of its voxels in the frame.
    Eigen::Vector3d position = Eigen::Vector3d::Zero();
};

/// The mean Sørensen–Dice coefficient of the label values 1 to labelCount - 1 over all frames of two unsigned 8-bit
/// label maps; a value absent from both frames counts 1.0. NaN (no score) when `b` has no frames, labelCount < 2,
/// or the maps do not match (a missing frame in `a`, another element count or pixel type).
double computeAccuracyScore(SharedImageSet& a, SharedImageSet& b, int labelCount);
/// The same mean over the given label values (a value outside 0..255 counts 1.0); NaN for no values.
double computeAccuracyScore(SharedImageSet const& a, SharedImageSet const& b, std::vector<int> const& values);

/// Applies the morphological operation to the label map in place with a total size of `size`, in passes of at most
/// 5 (12 runs 5, 5 and 2); nothing for a size below 1. False when the set is not an 8-bit single-channel label map.
bool applyMorphoOperation(SharedImageSet& labels, MorphologicalOperationsAlgorithm::OperationMode mode, int size);

/// Area (2D) or volume (3D) of `voxelCount` voxels as value and unit texts ("25.00", "cm²"); relative units
/// ("unit"/"units") for a descriptor without metric spacing.
std::pair<QString, QString> volumeDisplay(std::size_t voxelCount, ImageDescriptor const& descriptor, Eigen::Matrix4d matrix);
/// True when the matrix changes the areas and volumes that `volumeDisplay` gives: the size of its determinant differs
/// from 1 beyond rounding. Rotations and mirrorings (a NIfTI with a negative qfac) leave sizes as they are.
bool scalesSizes(Eigen::Matrix4d const& matrix);

/// A new unsigned 8-bit label map of the image's size with the boxes drawn in (see below); null for no boxes.
std::unique_ptr<TypedImage<unsigned char>> boundingBoxesToLabelMap(SharedImage const& image, BoxList const& boxes);

/// Draws the boxes, in list order, into a label map of the image's size: each box covers the voxels between its
/// corners' rounded pixel positions (clamped to the image), with its label value (at most 255) written only into
/// voxels that still hold 0, so earlier boxes and present labels win. A label map of another size, or an image
/// whose matrix cannot be inverted, is left unchanged.
void boundingBoxesToLabelMap(SharedImage const& image, TypedImage<unsigned char>& labelMap, BoxList const& boxes);

/// An unsigned 8-bit copy of a signed 8- or 16-bit label map (each value its original value, stored / scale - shift,
/// rounded); null when the set needs no conversion (another pixel type) or when a value lies outside 0 to 250 (then
/// logged at error level in the category "LabelMapConversion").
std::unique_ptr<SharedImageSet> convertSignedLabelMap(SharedImageSet const& set);

/// The same conversion for a label map of any pixel type (an unsigned 8-bit one is checked and copied); null when a
/// value is outside 0 to 250 or not a number.
std::unique_ptr<SharedImageSet> convertLabelMapToUInt8(SharedImageSet const& set);

/// Per label value, statistics of the original image values (passed through `transform` when it is set) of one
/// channel of the focused frame inside that label's boxes. Reports to `progress` per slice and stops early when the
/// task is canceled (labels not reached are left out). Empty for no boxes, no frame or a channel that does not exist.
std::unordered_map<int, Statistics> computeLabelStatisticsFromBoundingBox(SharedImageSet const* set, BoxList const& boxes,
                                                                           std::function<double(double)> transform,
                                                                           int channel, Progress* progress);

}    // namespace Utils
}    // namespace Ombrelix
