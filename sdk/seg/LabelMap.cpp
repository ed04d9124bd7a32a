#include "sdk/seg/LabelMap.h"

#include "sdk/core/Log.h"
#include "sdk/image/DataList.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/FrameSpacing.h"
#include "sdk/image/PlanarSlicesComponent.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/FrameResampling.h"
#include "sdk/seg/ImageResamplingAlgorithm.h"

#include <fmt/core.h>

#include <Eigen/Geometry>
#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace Ombrelix::Seg {

namespace {

constexpr char const* logCategory = "Seg";

bool sameSpacing(Image const& a, Image const& b)
{
    int const axes = (a.slices() > 1 || b.slices() > 1) ? 3 : 2;
    for (int axis = 0; axis < axes; ++axis)
    {
        double const x = a.descriptor().spacing()[axis];
        double const y = b.descriptor().spacing()[axis];
        if (std::abs(x - y) > 1e-5 * std::max(std::abs(x), std::abs(y)))
            return false;
    }
    return true;
}

Eigen::Matrix4d voxelToWorldOf(SharedImage const& frame)
{
    return frame.matrix() * Eigen::Affine3d(Eigen::Scaling(frame.descriptor().spacing())).matrix();
}

/// How far (in voxels of `b`) a voxel centre of `a` lies at most from the centre of the same index of `b`; infinite
/// when `b` has no inverse.
double largestVoxelOffset(SharedImage const& a, SharedImage const& b)
{
    Eigen::Matrix4d worldToB;
    bool invertible = false;
    voxelToWorldOf(b).computeInverseWithCheck(worldToB, invertible);
    if (!invertible)
        return std::numeric_limits<double>::infinity();
    return largestCornerDifference(worldToB * voxelToWorldOf(a), Eigen::Matrix4d::Identity(), a.descriptor().dimensions());
}

/// A vector with its components rounded to what is shown, with no "-0".
std::string shown(Eigen::Vector3d const& vector, char const* separator)
{
    auto component = [](double value) { return std::abs(value) < 5e-5 ? 0.0 : value; };
    return fmt::format("{:g}{}{:g}{}{:g}", component(vector.x()), separator, component(vector.y()), separator, component(vector.z()));
}

std::string axesOf(Eigen::Matrix4d const& matrix)
{
    std::string axes;
    for (int axis = 0; axis < 3; ++axis)
        axes += (axis ? ", (" : "(") + shown(matrix.block<3, 1>(0, axis).normalized(), ", ") + ")";
    return axes;
}

std::unique_ptr<TypedImage<std::uint8_t>> zeroLabels(Image const& geometry)
{
    ImageDescriptor descriptor(PixelType::UByte, geometry.dimensions(), 1);
    descriptor.setSpacing(geometry.descriptor().spacing(), geometry.descriptor().isMetric());
    return TypedImage<std::uint8_t>::zeros(descriptor);
}

/// The first channel of `image` as label values; counts the values that had to be clamped or were not numbers.
std::unique_ptr<TypedImage<std::uint8_t>> toLabelValues(MemImage const& image, std::size_t& clamped)
{
    auto labels = zeroLabels(image);
    visitTyped(image, [&](auto const& typed) {
        std::size_t const voxels = image.descriptor().voxelCount();
        std::size_t const channels = std::size_t(image.channels());
        for (std::size_t i = 0; i < voxels; ++i)
        {
            double const value = std::round(double(typed[i * channels]));
            if (value >= 0 && value <= 255)
                (*labels)[i] = std::uint8_t(value);
            else
            {
                ++clamped;
                (*labels)[i] = value > 255 ? 255 : 0;
            }
        }
    });
    return labels;
}

/// Whether two frames share one voxel grid: the same size, and every voxel centre of `a` within a thousandth of a
/// voxel of the centre of the same index of `b` in world coordinates (spacing, orientation and origin agree).
bool framesShareGrid(SharedImage const& a, SharedImage const& b)
{
    return a.descriptor().dimensions() == b.descriptor().dimensions() && largestVoxelOffset(a, b) <= gridToleranceInVoxels;
}

/// How the grids of two frames that are not one differ, in words: "axes (1, 0, 0), ... (the image ...); first voxel at
/// (x, y, z) (the image (...))", each part only where it differs.
std::string gridDifference(SharedImage const& labels, SharedImage const& image)
{
    ImageDescriptor const& label = labels.descriptor();
    ImageDescriptor const& target = image.descriptor();
    std::vector<std::string> differences;
    if (label.dimensions() != target.dimensions())
        differences.push_back(fmt::format("{} x {} x {} voxels (the image {} x {} x {})", label.dimensions().x(), label.dimensions().y(),
                                          label.dimensions().z(), target.dimensions().x(), target.dimensions().y(), target.dimensions().z()));
    if (!sameSpacing(*labels.mem(), *image.mem()))
        differences.push_back(fmt::format("spacing {} (the image {})", shown(label.spacing(), " x "), shown(target.spacing(), " x ")));
    if (std::string const axes = axesOf(labels.matrix()), imageAxes = axesOf(image.matrix()); axes != imageAxes)
        differences.push_back(fmt::format("axes {} (the image {})", axes, imageAxes));
    Eigen::Vector3d const first = labels.matrix().block<3, 1>(0, 3), imageFirst = image.matrix().block<3, 1>(0, 3);
    if (shown(first, ", ") != shown(imageFirst, ", "))
        differences.push_back(fmt::format("first voxel at ({}) (the image ({}))", shown(first, ", "), shown(imageFirst, ", ")));
    if (differences.empty())
        differences.push_back(fmt::format("voxel centres up to {:g} voxels from the image's", largestVoxelOffset(labels, image)));
    std::string text = differences.front();
    for (std::size_t i = 1; i < differences.size(); ++i)
        text += "; " + differences[i];
    return text;
}


/// How many voxels of each label of `labels` have their centres outside the extent of `image`'s grid (with the
/// tolerance of a shared grid); none when `image` has no inverse matrix.
void countLabelsOutside(SharedImage const& labels, SharedImage const& image, std::map<std::int64_t, std::int64_t>& outside)
{
    Eigen::Matrix4d worldToImage;
    bool invertible = false;
    voxelToWorldOf(image).computeInverseWithCheck(worldToImage, invertible);
    if (!invertible)
        return;
    Eigen::Matrix4d const labelsToImage = worldToImage * voxelToWorldOf(labels);
    Eigen::Array3d const low = Eigen::Array3d::Constant(-0.5 - gridToleranceInVoxels);
    Eigen::Array3d const high = image.descriptor().dimensions().cast<double>().array() - 0.5 + gridToleranceInVoxels;
    Eigen::Vector3i const dimensions = labels.descriptor().dimensions();
    // The map between the grids is affine: when the corners of the label map lie on the image, every voxel does.
    Eigen::Vector3d const last = (dimensions - Eigen::Vector3i::Ones()).cast<double>();
    bool cornersInside = true;
    for (int corner = 0; corner < 8 && cornersInside; ++corner)
    {
        Eigen::Vector4d const index((corner & 1) ? last.x() : 0, (corner & 2) ? last.y() : 0, (corner & 4) ? last.z() : 0, 1);
        Eigen::Array3d const at = (labelsToImage * index).head<3>().array();
        cornersInside = (at >= low).all() && (at <= high).all();
    }
    if (cornersInside)
        return;
    visitTyped(*labels.mem(), [&](auto const& typed) {
        std::size_t const channels = std::size_t(labels.descriptor().channels());
        std::size_t index = 0;
        for (int z = 0; z < dimensions.z(); ++z)
            for (int y = 0; y < dimensions.y(); ++y)
                for (int x = 0; x < dimensions.x(); ++x, ++index)
                {
                    double const value = double(typed[index * channels]);
                    if (value == 0 || std::isnan(value))
                        continue;
                    Eigen::Array3d const at = (labelsToImage * Eigen::Vector4d(x, y, z, 1)).head<3>().array();
                    if ((at < low).any() || (at > high).any())
                        ++outside[std::int64_t(value)];
                }
    });
}

}    // namespace

std::string groupedCount(std::int64_t count)
{
    std::string digits = std::to_string(count);
    for (auto at = std::ptrdiff_t(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(std::size_t(at), ",");
    return digits;
}

std::string outsideNote(SharedImageSet const& image, SharedImageSet const& labels)
{
    std::map<std::int64_t, std::int64_t> outside;
    for (int i = 0; i < std::min(image.size(), labels.size()); ++i)
        if (!labels.get(i)->isAllZero())
            countLabelsOutside(*labels.get(i), *image.get(i), outside);
    if (outside.empty())
        return {};
    std::int64_t voxels = 0;
    std::string values;
    std::size_t listed = 0;
    for (auto const& [value, count] : outside)
    {
        voxels += count;
        values += (listed == 0 ? "" : listed + 1 == outside.size() ? " and " : ", ") + std::to_string(value);
        ++listed;
    }
    bool const one = voxels == 1;
    return fmt::format("{} labelled voxel{} of the label map {} outside the image and {} left out ({} {})", groupedCount(voxels), one ? "" : "s",
                       one ? "lies" : "lie", one ? "was" : "were", outside.size() == 1 ? "label" : "labels", values);
}

LabelValidity isCompatibleLabelMap(SharedImageSet const& image, SharedImageSet const& labels, bool checkSpacing)
{
    if (labels.modality() != Data::Modality::Label)
        return LabelValidity::InvalidModality;
    for (int i = 0; i < labels.size(); ++i)
        if (labels.img(i)->type() != PixelType::UByte)
            return LabelValidity::NotUnsignedChar;
    for (int i = 0; i < labels.size(); ++i)
        if (labels.img(i)->channels() != 1)
            return LabelValidity::NotSingleChannel;
    int const common = std::min(image.size(), labels.size());
    for (int i = 0; i < common; ++i)
        if (labels.img(i)->dimensions() != image.img(i)->dimensions())
            return LabelValidity::ImageSizeMismatch;
    if (image.size() != labels.size())
        return LabelValidity::FrameCountMismatch;
    if (checkSpacing)
        for (int i = 0; i < common; ++i)
            if (!sameSpacing(*labels.img(i), *image.img(i)))
                return LabelValidity::WrongSpacing;
    return LabelValidity::Valid;
}

std::unique_ptr<SharedImageSet> createCompatibleLabelMap(SharedImageSet const& image)
{
    auto labels = std::make_unique<SharedImageSet>();
    labels->setModality(Data::Modality::Label);
    if (double frameSpacing = 1.0; image.properties().param(frameSpacingProperty, frameSpacing))
        labels->properties().setParam(frameSpacingProperty, frameSpacing);
    for (int i = 0; i < image.size(); ++i)
        labels->add(zeroLabels(*image.img(i)), image.matrix(i));
    labels->setFocus(image.focus());
    return labels;
}

std::unique_ptr<SharedImageSet> createEmptyLabelMap(SharedImageSet const& image)
{
    std::unique_ptr<SharedImageSet> labels = createCompatibleLabelMap(image);
    for (int i = 0; i < labels->size(); ++i)
        labels->get(i)->markAllZero();
    return labels;
}

bool onImageGrid(SharedImageSet const& image, SharedImageSet const& labels)
{
    for (int i = 0; i < std::min(image.size(), labels.size()); ++i)
        if (!framesShareGrid(*labels.get(i), *image.get(i)))
            return false;
    return true;
}

Utils::Expected<std::unique_ptr<SharedImageSet>> labelMapOnImageGrid(SharedImageSet const& image, SharedImageSet const& labels, Progress* progress,
                                                                     std::vector<std::string>* notes)
{
    if (onImageGrid(image, labels) || image.empty())
        return std::unique_ptr<SharedImageSet>();
    if (labels.modality() != Data::Modality::Label)
        return Utils::makeUnexpected(std::string("it is not a label map, so it cannot be resampled by nearest label"));
    // The algorithm makes a new set and only reads its input.
    ImageResamplingAlgorithm resampling(const_cast<SharedImageSet*>(&labels), &image);
    resampling.setProgress(progress);
    resampling.compute();
    std::unique_ptr<SharedImageSet> output = resampling.takeOutput().extractFirstImage();
    if (resampling.status() != Algorithm::Success || !output)
        return Utils::makeUnexpected(resampling.message().empty() ? std::string("it cannot be resampled onto the image's grid") : resampling.message());
    // The frames are slices of the image's grid now.
    output->components().erase<PlanarSlicesComponent>();
    for (int i = 0; i < std::min(labels.size(), output->size()); ++i)
        if (!labels.get(i)->isAllZero() && output->get(i)->isAllZero())
            return Utils::makeUnexpected(fmt::format("frame {} of the label map lies outside the image: {}", i + 1,
                                                     gridDifference(*labels.get(i), *image.get(std::min(i, image.size() - 1)))));
    if (std::string note = outsideNote(image, labels); !note.empty())
    {
        Log::warn(logCategory, "{} (the label map \"{}\" on the image \"{}\")", note, labels.name(), image.name());
        if (notes)
            notes->push_back(std::move(note));
    }
    return output;
}

Utils::Expected<void> checkLabelMapFitsImage(SharedImageSet const& image, SharedImageSet const& labels)
{
    if (labels.size() > image.size())
        return Utils::makeUnexpected(fmt::format("the label map has {} frames, the image {}", labels.size(), image.size()));
    for (int i = 0; i < labels.size(); ++i)
    {
        ImageDescriptor const& label = labels.get(i)->descriptor();
        ImageDescriptor const& target = image.get(i)->descriptor();
        Eigen::Vector3d const labelExtent = label.dimensions().cast<double>().cwiseProduct(label.spacing());
        Eigen::Vector3d const targetExtent = target.dimensions().cast<double>().cwiseProduct(target.spacing());
        bool fits = (label.dimensions().z() > 1) == (target.dimensions().z() > 1);
        int const axes = target.dimensions().z() > 1 ? 3 : 2;
        for (int axis = 0; fits && axis < axes; ++axis)
            fits = std::abs(labelExtent[axis] - targetExtent[axis]) <= std::max(label.spacing()[axis], target.spacing()[axis]) * (1 + 1e-6);
        if (!fits)
            return Utils::makeUnexpected(fmt::format("frame {} of the label map has {} x {} x {} voxels covering {:g} x {:g} x {:g}, the image {} x {} x {} "
                                                     "covering {:g} x {:g} x {:g}",
                                                     i + 1, label.dimensions().x(), label.dimensions().y(), label.dimensions().z(), labelExtent.x(),
                                                     labelExtent.y(), labelExtent.z(), target.dimensions().x(), target.dimensions().y(),
                                                     target.dimensions().z(), targetExtent.x(), targetExtent.y(), targetExtent.z()));
    }
    return {};
}

LabelValidity ensureCompatibleLabelMap(SharedImageSet const& image, SharedImageSet& labels)
{
    labels.setModality(Data::Modality::Label);
    if (labels.size() > image.size())
        Log::warn(logCategory, "Label map has {} frames, the image {}: removing the surplus frames", labels.size(), image.size());
    while (labels.size() > image.size())
        labels.remove(labels.size() - 1);

    std::size_t clamped = 0;
    for (int i = 0; i < labels.size(); ++i)
    {
        SharedImage& frame = *labels.get(i);
        SharedImage const& target = *image.get(i);
        if (frame.descriptor().pixelType() != PixelType::UByte || frame.descriptor().channels() != 1)
            frame.update(std::shared_ptr<MemImage>(toLabelValues(*frame.mem(), clamped)));

        if (frame.descriptor().dimensions() != target.descriptor().dimensions())
        {
            auto resampled = resampleFrame(frame, frameGeometry(target), Interpolation::Nearest);
            if (!resampled)
            {
                Log::error(logCategory, "Label map frame {} cannot be fitted to the image: {}", i, resampled.error());
                continue;
            }
            frame.update(std::shared_ptr<MemImage>(std::move(resampled).value()));
            frame.setMask(nullptr);
        }
        else
            frame.mem()->setSpacing(target.descriptor().spacing(), target.descriptor().isMetric());
        frame.setMatrix(target.matrix());
    }
    if (clamped > 0)
        Log::warn(logCategory, "{} label values outside 0..255 were clamped while converting to 8-bit labels", clamped);

    for (int i = labels.size(); i < image.size(); ++i)
        labels.add(zeroLabels(*image.img(i)), image.matrix(i));
    return isCompatibleLabelMap(image, labels, true);
}

bool sameVoxels(SharedImageSet const& one, SharedImageSet const& other)
{
    if (one.size() != other.size())
        return false;
    for (int frame = 0; frame < one.size(); ++frame)
    {
        MemImage const* a = one.mem(frame);
        MemImage const* b = other.mem(frame);
        if (!a || !b || a->byteSize() != b->byteSize() || std::memcmp(a->data(), b->data(), a->byteSize()) != 0)
            return false;
    }
    return true;
}

}    // namespace Ombrelix::Seg
