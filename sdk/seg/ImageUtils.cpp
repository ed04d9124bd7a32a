#include "sdk/seg/ImageUtils.h"

#include "sdk/core/Log.h"
#include "sdk/core/Progress.h"
#include "sdk/image/Geometry.h"
#include "sdk/image/GridBox.h"
#include "sdk/image/SharedImageSet.h"

#include <Eigen/LU>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>

namespace Ombrelix::Utils {

namespace {

/// The voxels a box covers on the image's grid: its lowest and highest pixel corner rounded (integer part of c + 0.5)
/// and clamped to the grid.
struct PixelBox
{
    Eigen::Vector3i min;
    Eigen::Vector3i max;
};

std::optional<PixelBox> toPixelBox(SharedImage const& image, Geometry::AlignedBox const& box)
{
    Eigen::Vector3i const dimensions = image.descriptor().dimensions();
    if ((dimensions.array() < 1).any())
        return std::nullopt;
    auto toVoxel = [&](Eigen::Vector3d const& pixel) {
        Eigen::Vector3i voxel;
        for (int axis = 0; axis < 3; ++axis)
            voxel[axis] = int(std::clamp(std::trunc(pixel[axis] + 0.5), 0.0, double(dimensions[axis] - 1)));
        return voxel;
    };
    GridBox::PixelRange const range = GridBox::pixelRange(image, box);
    if (!range.low.allFinite() || !range.high.allFinite())
        return std::nullopt;
    return PixelBox{toVoxel(range.low), toVoxel(range.high)};
}

/// Calls `visit(x, y, z)` for every voxel of the box, slice by slice; `startSlice(z)` runs before each slice and
/// ends the walk by returning false.
template <class StartSlice, class Visit>
bool walkBox(PixelBox const& box, StartSlice&& startSlice, Visit&& visit)
{
    for (int z = box.min.z(); z <= box.max.z(); ++z)
    {
        if (!startSlice())
            return false;
        for (int y = box.min.y(); y <= box.max.y(); ++y)
            for (int x = box.min.x(); x <= box.max.x(); ++x)
                visit(x, y, z);
    }
    return true;
}

std::uint8_t labelByte(std::size_t label)
{
    return std::uint8_t(std::min<std::size_t>(label, 255));
}

}    // namespace

double computeAccuracyScore(SharedImageSet& a, SharedImageSet& b, int labelCount)
{
    if (labelCount < 2)
        return std::numeric_limits<double>::quiet_NaN();
    std::vector<int> values(std::size_t(labelCount - 1));
    std::iota(values.begin(), values.end(), 1);
    return computeAccuracyScore(a, b, values);
}

double computeAccuracyScore(SharedImageSet const& a, SharedImageSet const& b, std::vector<int> const& values)
{
    double const noScore = std::numeric_limits<double>::quiet_NaN();
    int const frames = b.size();
    if (frames < 1 || values.empty())
        return noScore;

    double sum = 0.0;
    for (int i = 0; i < frames; ++i)
    {
        auto const* frameA = a.mem(i) ? a.mem(i)->typed<std::uint8_t>() : nullptr;
        auto const* frameB = b.mem(i) ? b.mem(i)->typed<std::uint8_t>() : nullptr;
        if (!frameA || !frameB || frameA->elementCount() != frameB->elementCount())
            return noScore;

        std::array<std::uint64_t, 256> inA{}, inB{}, inBoth{};
        std::uint8_t const* valuesA = frameA->pointer();
        std::uint8_t const* valuesB = frameB->pointer();
        for (std::size_t e = 0, n = frameA->elementCount(); e < n; ++e)
        {
            ++inA[valuesA[e]];
            ++inB[valuesB[e]];
            if (valuesA[e] == valuesB[e])
                ++inBoth[valuesA[e]];
        }
        for (int value : values)
        {
            if (value < 0 || value > 255)
            {
                sum += 1.0;    // no 8-bit voxel holds it
                continue;
            }
            std::uint64_t const total = inA[std::size_t(value)] + inB[std::size_t(value)];
            sum += total == 0 ? 1.0 : 2.0 * double(inBoth[std::size_t(value)]) / double(total);
        }
    }
    return sum / (double(frames) * double(values.size()));
}

bool scalesSizes(Eigen::Matrix4d const& matrix)
{
    return std::abs(1.0 - std::abs(matrix.determinant())) > 1e-4;
}

std::pair<QString, QString> volumeDisplay(std::size_t voxelCount, ImageDescriptor const& descriptor, Eigen::Matrix4d matrix)
{
    Eigen::Vector3d const& spacing = descriptor.spacing();
    bool const volume = descriptor.dimension() == 3;
    double const element = volume ? spacing.x() * spacing.y() * spacing.z() : spacing.x() * spacing.y();
    double const size = double(voxelCount) * element / std::abs(matrix.determinant());

    auto text = [](double value) { return QString::number(value, 'f', 2); };
    if (!descriptor.isMetric())
        return {text(size), voxelCount == 1 ? QStringLiteral("unit") : QStringLiteral("units")};
    if (volume)
    {
        if (size > 10000000.0)
            return {text(size / 1000000.0), QStringLiteral("dm³")};
        if (size > 10000.0)
            return {text(size / 1000.0), QStringLiteral("cm³")};
        return {text(size), QStringLiteral("mm³")};
    }
    if (size > 100000.0)
        return {text(size / 10000.0), QStringLiteral("dm²")};
    if (size > 1000.0)
        return {text(size / 100.0), QStringLiteral("cm²")};
    return {text(size), QStringLiteral("mm²")};
}

std::unique_ptr<TypedImage<unsigned char>> boundingBoxesToLabelMap(SharedImage const& image, BoxList const& boxes)
{
    if (boxes.empty())
        return nullptr;
    ImageDescriptor descriptor = image.descriptor();
    descriptor.setPixelType(PixelType::UByte);
    descriptor.setChannels(1);
    auto labelMap = TypedImage<unsigned char>::zeros(descriptor);
    boundingBoxesToLabelMap(image, *labelMap, boxes);
    return labelMap;
}

void boundingBoxesToLabelMap(SharedImage const& image, TypedImage<unsigned char>& labelMap, BoxList const& boxes)
{
    if (labelMap.dimensions() != image.descriptor().dimensions())
    {
        Log::warn("", "Bounding boxes not drawn: the label map is not of the image's size");
        return;
    }
    int const width = labelMap.width();
    int const height = labelMap.height();
    std::size_t const channels = std::size_t(labelMap.channels());
    unsigned char* voxels = labelMap.pointer();
    for (auto const& [box, label] : boxes)
    {
        std::optional<PixelBox> const pixels = toPixelBox(image, box);
        if (!pixels)
            continue;
        std::uint8_t const value = labelByte(label);
        // Threads only pay off for large slices.
        bool const parallel = (pixels->max - pixels->min + Eigen::Vector3i::Ones()).head<2>().prod() >= 65536;
        for (int z = pixels->min.z(); z <= pixels->max.z(); ++z)
        {
#pragma omp parallel for if (parallel)
            for (int y = pixels->min.y(); y <= pixels->max.y(); ++y)
                for (int x = pixels->min.x(); x <= pixels->max.x(); ++x)
                {
                    unsigned char& voxel = voxels[channels * (std::size_t(x) + std::size_t(width) * (std::size_t(z) * std::size_t(height) + std::size_t(y)))];
                    if (voxel == 0)
                        voxel = value;
                }
        }
    }
}

std::unique_ptr<SharedImageSet> convertLabelMapToUInt8(SharedImageSet const& set)
{
    auto result = std::make_unique<SharedImageSet>();
    result->setName(set.name());
    result->properties() = set.properties();
    result->components().copyFrom(set.components());
    result->setModality(Data::Modality::Label);

    for (int i = 0; i < set.size(); ++i)
    {
        MemImage const& frame = *set.mem(i);
        ImageDescriptor descriptor = frame.descriptor();
        descriptor.setPixelType(PixelType::UByte);
        descriptor.setShiftScale(0.0, 1.0);
        auto converted = TypedImage<std::uint8_t>::zeros(descriptor);
        std::uint8_t* out = converted->pointer();
        bool const inRange = visitTyped(frame, [&](auto const& typed) {
            for (std::size_t e = 0, n = typed.elementCount(); e < n; ++e)
            {
                double const value = frame.descriptor().storageToOriginal(double(typed[e]));
                if (!(value >= 0.0 && value <= 250.0))    // NaN fails too
                    return false;
                out[e] = std::uint8_t(value + 0.5);
            }
            return true;
        });
        if (!inRange)
        {
            Log::error("LabelMapConversion", "Failed to convert signed label map to uint8 type: values are not within [0,250] bounds.");
            return nullptr;
        }
        result->add(std::move(converted), set.matrix(i));
    }
    if (set.focus() >= 0)
        result->setFocus(set.focus());
    return result;
}

bool applyMorphoOperation(SharedImageSet& labels, MorphologicalOperationsAlgorithm::OperationMode mode, int size)
{
    // Larger balls cost more than repeated small passes of the same total reach.
    constexpr int largestPass = 5;
    for (int remaining = size; remaining > 0; remaining -= largestPass)
    {
        MorphologicalOperationsAlgorithm pass(labels);
        pass.setOperationMode(mode);
        pass.setOperationSize(std::min(remaining, largestPass));
        pass.compute();
        if (pass.status() != Algorithm::Success)
            return false;
    }
    return true;
}

std::unique_ptr<SharedImageSet> convertSignedLabelMap(SharedImageSet const& set)
{
    Image const* current = set.img(-1);
    if (!current || (current->type() != PixelType::Byte && current->type() != PixelType::Short))
        return nullptr;
    return convertLabelMapToUInt8(set);
}

std::unordered_map<int, Statistics> computeLabelStatisticsFromBoundingBox(SharedImageSet const* set, BoxList const& boxes,
                                                                           std::function<double(double)> transform,
                                                                           int channel, Progress* progress)
{
    Log::trace("", "Calculating statistics directly from Bounding box on CPU");
    std::unordered_map<int, Statistics> result;
    SharedImage const* frame = set ? set->get(-1) : nullptr;
    if (boxes.empty() || !frame || channel < 0 || channel >= frame->descriptor().channels())
        return result;
    MemImage const& image = *frame->mem();
    ImageDescriptor const& descriptor = image.descriptor();
    Progress::Task task(descriptor.slices() > 1 ? progress : nullptr, 2 * descriptor.slices(), "Computing Label Statistics...");

    struct Group
    {
        int label;
        std::vector<PixelBox> boxes;
        Statistics statistics;
        double sum = 0.0;
        Eigen::Vector3d positionSum = Eigen::Vector3d::Zero();
    };
    std::vector<Group> groups;
    for (auto const& [box, label] : boxes)
    {
        int const value = labelByte(label);
        auto group = std::find_if(groups.begin(), groups.end(), [&](Group const& g) { return g.label == value; });
        if (group == groups.end())
            group = groups.insert(groups.end(), Group{value, {}, {}});
        if (std::optional<PixelBox> pixels = toPixelBox(*frame, box))
            group->boxes.push_back(*pixels);
    }

    auto valueAt = [&](auto const& typed, int x, int y, int z) {
        double value = descriptor.storageToOriginal(double(typed[typed.index(x, y, z, channel)]));
        return transform ? transform(value) : value;
    };
    auto startSlice = [&] {
        task.incrementStep();
        return !task.wasCanceled();
    };
    double const epsilon = std::numeric_limits<double>::epsilon();

    visitTyped(image, [&](auto const& typed) {
        for (Group& group : groups)
        {
            Statistics& statistics = group.statistics;
            statistics.min = std::numeric_limits<double>::max();
            statistics.max = std::numeric_limits<double>::lowest();
            for (PixelBox const& box : group.boxes)
            {
                bool const complete = walkBox(box, startSlice, [&](int x, int y, int z) {
                    double const value = valueAt(typed, x, y, z);
                    statistics.min = std::min(statistics.min, value);
                    statistics.max = std::max(statistics.max, value);
                    group.sum += value;
                    group.positionSum += Eigen::Vector3d(x, y, z);
                    ++statistics.count;
                    if (std::abs(value) <= epsilon)
                        ++statistics.zeroCount;
                    else if (value > epsilon)
                        ++statistics.nonZeroCount;
                });
                if (!complete)
                    break;
            }
            if (statistics.count == 0)
                continue;
            statistics.mean = group.sum / double(statistics.count);
            statistics.position = group.positionSum / double(statistics.count);

            double squares = 0.0;
            for (PixelBox const& box : group.boxes)
                if (!walkBox(box, startSlice, [&](int x, int y, int z) {
                        double const deviation = valueAt(typed, x, y, z) - statistics.mean;
                        squares += deviation * deviation;
                    }))
                    break;
            statistics.standardDeviation = std::sqrt(squares / double(statistics.count));
        }
    });

    for (Group const& group : groups)
        if (group.statistics.count > 0)
            result.emplace(group.label, group.statistics);
    return result;
}

}    // namespace Ombrelix::Utils
