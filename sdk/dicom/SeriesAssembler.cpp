#include "sdk/dicom/SeriesAssembler.h"

#include "sdk/core/Log.h"
#include "sdk/core/Progress.h"
#include "sdk/core/String.h"
#include "sdk/dicom/DicomComponents.h"
#include "sdk/dicom/DicomSeries.h"
#include "sdk/dicom/ParallelWork.h"
#include "sdk/image/GreyScale.h"
#include "sdk/image/ReadingNotes.h"
#include "sdk/image/ImageInfoDataComponent.h"
#include "sdk/image/ImageSizeLimit.h"
#include "sdk/image/SharedImageSet.h"

#include <Eigen/Geometry>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <tuple>

namespace Ombrelix::Dicom {

namespace {

/// One frame of one object.
struct Slice
{
    InstancePtr instance;
    int frame = 0;
    double distance = 0.0;

    FrameInfo const& info() const { return instance->frameInfo[std::size_t(frame)]; }
    Eigen::Vector3d position() const { return Eigen::Vector3d::Map(info().position->data()); }
    InstanceReference reference() const
    {
        return {instance->sopClassUid, instance->sopInstanceUid, instance->frames > 1 ? frame + 1 : 0};
    }
};

/// The time order of slices at one position.
bool earlierInTime(Slice const& a, Slice const& b)
{
    return std::make_tuple(a.info().timeKey, a.instance->instanceNumber, a.instance->sopInstanceUid, a.frame)
           < std::make_tuple(b.info().timeKey, b.instance->instanceNumber, b.instance->sopInstanceUid, b.frame);
}

bool hasGeometry(std::vector<Slice> const& slices)
{
    return std::all_of(slices.begin(), slices.end(), [](Slice const& slice) { return slice.instance->orientation && slice.info().position; });
}

/// Objects that can share one image: the same size, element format and orientation.
std::string groupKey(Instance const& instance)
{
    std::string key = fmt::format("{}x{}x{}:{}", instance.columns, instance.rows, instance.samplesPerPixel, int(instance.pixelType));
    if (instance.orientation)
        for (double value : *instance.orientation)
            key += fmt::format(":{:.4f}", value);
    return key;
}

Eigen::Vector3d spacingOf(Instance const& instance, double sliceSpacing)
{
    if (!instance.pixelSpacing)
        return {1.0, 1.0, sliceSpacing};
    return {(*instance.pixelSpacing)[1], (*instance.pixelSpacing)[0], sliceSpacing};
}

/// The slices of each frame (time point), each in geometric order, and the matrix and slice spacing they share.
struct Layout
{
    std::vector<std::vector<Slice>> frames;
    std::vector<Eigen::Matrix4d> matrices;
    double sliceSpacing = 1.0;
    /// What the user should know about the layout (slices that lie off the even grid they are shown on).
    std::string note;
    /// For a stack with uneven gaps that is resampled: each plane's distance from the first along the slice
    /// direction. The volumes are then read plane by plane and resampled to `sliceSpacing` (see `resampleStack`).
    std::vector<double> planeDistances;
};

Eigen::Vector3d normalOf(Instance const& instance)
{
    auto const& orientation = *instance.orientation;
    return Eigen::Vector3d(orientation[0], orientation[1], orientation[2]).cross(Eigen::Vector3d(orientation[3], orientation[4], orientation[5]));
}

void addNote(Layout& layout, std::string const& note)
{
    layout.note += (layout.note.empty() ? "" : "; ") + note;
}

/// Where planes hold different numbers of images only the first image of each plane is kept: which were left out.
std::string leftOutOfIrregularPlanes(std::vector<std::vector<Slice>> const& planes)
{
    constexpr std::size_t named = 5;
    std::vector<std::string> leftOut;
    std::size_t count = 0;
    for (auto const& plane : planes)
        for (std::size_t index = 1; index < plane.size(); ++index, ++count)
            if (leftOut.size() < named)
            {
                Slice const& slice = plane[index];
                leftOut.push_back(slice.instance->frames > 1 ? fmt::format("'{}' (frame {})", slice.instance->location, slice.frame + 1)
                                                             : fmt::format("'{}'", slice.instance->location));
            }
    std::string text = count == 1 ? fmt::format("1 image shares a position with an earlier image and was left out: {}", leftOut.front())
                                  : fmt::format("{} images share a position with an earlier image and were left out: {}", count,
                                                fmt::join(leftOut, ", "));
    if (count > leftOut.size())
        text += fmt::format(" and {} more", count - leftOut.size());
    return text;
}

/// The slices grouped into planes along the normal, in geometric order; the slices of a plane in time order.
std::vector<std::vector<Slice>> planesOf(std::vector<Slice> slices)
{
    Eigen::Vector3d const normal = normalOf(*slices.front().instance);
    for (Slice& slice : slices)
        slice.distance = slice.position().dot(normal);
    std::stable_sort(slices.begin(), slices.end(), [](Slice const& a, Slice const& b) {
        return a.distance != b.distance ? a.distance < b.distance : earlierInTime(a, b);
    });

    // Positions closer than a hundredth of the largest gap (rounding in the written values) are one plane, and
    // closer than a tenth of the slice distance the objects state: a stack with a large gap keeps its planes apart.
    double largestGap = 0.0;
    for (std::size_t index = 1; index < slices.size(); ++index)
        largestGap = std::max(largestGap, slices[index].distance - slices[index - 1].distance);
    Instance const& first = *slices.front().instance;
    double const statedStep = first.spacingBetweenSlices > 0.0 ? first.spacingBetweenSlices : first.sliceThickness;
    double const tolerance = std::max(1e-4, statedStep > 0.0 ? std::min(0.01 * largestGap, 0.1 * statedStep) : 0.01 * largestGap);
    std::vector<std::vector<Slice>> planes;
    for (Slice const& slice : slices)
    {
        if (planes.empty() || slice.distance - planes.back().front().distance > tolerance)
            planes.emplace_back();
        planes.back().push_back(slice);
    }
    for (auto& plane : planes)
        std::stable_sort(plane.begin(), plane.end(), earlierInTime);
    return planes;
}

/// Where a stack lacks planes: after plane `after` (an index into the planes), `missing` planes fit into the gap.
struct Gap
{
    std::size_t after = 0;
    int missing = 0;
};

/// Gaps that are a whole multiple (two or more) of the smallest distance between planes: planes are missing there.
/// Stacks whose distances vary otherwise are taken as they are.
std::vector<Gap> gapsOf(std::vector<std::vector<Slice>> const& planes)
{
    double smallest = std::numeric_limits<double>::max();
    for (std::size_t index = 1; index < planes.size(); ++index)
        smallest = std::min(smallest, planes[index].front().distance - planes[index - 1].front().distance);
    std::vector<Gap> gaps;
    if (planes.size() < 2 || smallest <= 0.0)
        return gaps;
    for (std::size_t index = 1; index < planes.size(); ++index)
    {
        double const steps = (planes[index].front().distance - planes[index - 1].front().distance) / smallest;
        long const whole = std::lround(steps);
        if (whole >= 2 && std::abs(steps - double(whole)) <= 0.05)
            gaps.push_back({index - 1, int(whole - 1)});
    }
    return gaps;
}

std::string describeGap(std::vector<std::vector<Slice>> const& planes, Gap const& gap)
{
    return fmt::format("{} slice{} missing between the slices at {:.2f} mm and {:.2f} mm", gap.missing, gap.missing == 1 ? " is" : "s are",
                       planes[gap.after].front().distance, planes[gap.after + 1].front().distance);
}

/// The slices of a series in instance order, grouped into sets of one size, element format and orientation.
std::vector<std::vector<Slice>> geometryGroupsOf(std::vector<Slice> slices)
{
    std::stable_sort(slices.begin(), slices.end(), [](Slice const& a, Slice const& b) {
        return std::make_tuple(a.instance->instanceNumber, a.instance->sopInstanceUid, a.frame)
               < std::make_tuple(b.instance->instanceNumber, b.instance->sopInstanceUid, b.frame);
    });
    std::vector<std::pair<std::string, std::vector<Slice>>> groups;
    for (Slice const& slice : slices)
    {
        std::string const group = groupKey(*slice.instance);
        auto found = std::find_if(groups.begin(), groups.end(), [&](auto const& entry) { return entry.first == group; });
        if (found == groups.end())
            found = groups.insert(groups.end(), {group, {}});
        found->second.push_back(slice);
    }
    std::vector<std::vector<Slice>> result;
    for (auto& group : groups)
        result.push_back(std::move(group.second));
    return result;
}

std::vector<Slice> slicesOf(std::vector<InstancePtr> const& instances)
{
    std::vector<Slice> slices;
    for (InstancePtr const& instance : instances)
        if (instance && instance->isImage())
            for (int frame = 0; frame < instance->frames; ++frame)
                slices.push_back({instance, frame, 0.0});
    return slices;
}

/// Distances between neighbouring planes of a stack, along the direction from its first to its last plane.
struct StackSpacing
{
    Eigen::Vector3d direction = Eigen::Vector3d::Zero();
    std::vector<double> distances;
    double smallestGap = 0.0;
    double largestGap = 0.0;
    double meanGap = 0.0;
    double largestDeviation = 0.0;

    /// Whether some plane lies off the even grid by more than 1 % of the mean gap.
    bool uneven() const { return largestDeviation > 0.01 * meanGap; }

    /// The even spacing a resampled stack gets: the largest one not above the smallest gap that divides the stack's
    /// extent into whole steps, so that its planes start on the first slice and end on the last.
    double resampledGap() const
    {
        double const extent = distances.back();
        return extent / std::ceil(extent / smallestGap - 1e-6);
    }
};

/// The spacing of a stack of two or more planes.
StackSpacing spacingOf(std::vector<std::vector<Slice>> const& planes)
{
    StackSpacing spacing;
    Eigen::Vector3d const origin = planes.front().front().position();
    Eigen::Vector3d const span = planes.back().front().position() - origin;
    spacing.direction = span.normalized();
    spacing.meanGap = span.norm() / double(planes.size() - 1);
    spacing.smallestGap = std::numeric_limits<double>::max();
    for (std::size_t index = 0; index < planes.size(); ++index)
    {
        spacing.distances.push_back((planes[index].front().position() - origin).dot(spacing.direction));
        if (index == 0)
            continue;
        double const gap = (planes[index].front().position() - planes[index - 1].front().position()).norm();
        spacing.smallestGap = std::min(spacing.smallestGap, gap);
        spacing.largestGap = std::max(spacing.largestGap, gap);
        spacing.largestDeviation = std::max(spacing.largestDeviation, std::abs(gap - spacing.meanGap));
    }
    return spacing;
}

Layout stackedLayout(std::vector<std::vector<Slice>> planes, std::string const& seriesUid, UnevenGaps unevenGaps)
{
    Instance const& first = *planes.front().front().instance;
    auto const& orientation = *first.orientation;
    Eigen::Vector3d const rowDirection(orientation[0], orientation[1], orientation[2]);
    Eigen::Vector3d const columnDirection(orientation[3], orientation[4], orientation[5]);
    Eigen::Vector3d const normal = normalOf(first);

    Layout layout;
    std::size_t timePoints = planes.front().size();
    bool const regular = std::all_of(planes.begin(), planes.end(), [&](auto const& plane) { return plane.size() == timePoints; });
    if (!regular)
    {
        addNote(layout, leftOutOfIrregularPlanes(planes));
        Log::warn("Dicom", "Series {}: {}", seriesUid, layout.note);
        timePoints = 1;
    }

    layout.frames.assign(timePoints, {});
    for (auto const& plane : planes)
        for (std::size_t time = 0; time < timePoints; ++time)
            layout.frames[time].push_back(plane[time]);

    Eigen::Vector3d const origin = planes.front().front().position();
    Eigen::Vector3d sliceDirection = normal;
    layout.sliceSpacing = first.spacingBetweenSlices > 0.0 ? first.spacingBetweenSlices : first.sliceThickness > 0.0 ? first.sliceThickness : 1.0;
    if (planes.size() > 1)
    {
        // The direction from the first to the last slice, which differs from the normal for tilted gantries.
        StackSpacing const spacing = spacingOf(planes);
        sliceDirection = spacing.direction;
        layout.sliceSpacing = spacing.meanGap;
        if (spacing.uneven() && unevenGaps == UnevenGaps::ResampleToSmallestGap)
        {
            layout.sliceSpacing = spacing.resampledGap();
            layout.planeDistances = spacing.distances;
            addNote(layout, fmt::format("the slices are not evenly spaced (gaps from {:.3f} to {:.3f} mm); they were resampled to {:.3f} mm apart",
                                        spacing.smallestGap, spacing.largestGap, layout.sliceSpacing));
            Log::info("Dicom", "Series {}: {}", seriesUid, layout.note);
        }
        else if (spacing.uneven())
        {
            addNote(layout, fmt::format("the slices are not evenly spaced (gaps up to {:.3f} mm off the mean); they are shown {:.3f} mm apart, "
                                        "so some lie off their true place (gaps from {:.3f} to {:.3f} mm)",
                                        spacing.largestDeviation, spacing.meanGap, spacing.smallestGap, spacing.largestGap));
            Log::warn("Dicom", "Series {}: {}", seriesUid, layout.note);
        }
    }

    Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
    matrix.block<3, 1>(0, 0) = rowDirection;
    matrix.block<3, 1>(0, 1) = columnDirection;
    matrix.block<3, 1>(0, 2) = sliceDirection;
    matrix.block<3, 1>(0, 3) = origin;
    layout.matrices.assign(timePoints, matrix);
    return layout;
}

/// Images without a place in space: one 2D frame per slice, in instance order.
Layout flatLayout(std::vector<Slice> slices)
{
    std::stable_sort(slices.begin(), slices.end(), [](Slice const& a, Slice const& b) {
        return std::make_tuple(a.instance->instanceNumber, a.instance->sopInstanceUid, a.frame)
               < std::make_tuple(b.instance->instanceNumber, b.instance->sopInstanceUid, b.frame);
    });
    Layout layout;
    for (Slice const& slice : slices)
    {
        layout.frames.push_back({slice});
        Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
        if (auto const& orientation = slice.instance->orientation)
        {
            matrix.block<3, 1>(0, 0) = Eigen::Vector3d((*orientation)[0], (*orientation)[1], (*orientation)[2]);
            matrix.block<3, 1>(0, 1) = Eigen::Vector3d((*orientation)[3], (*orientation)[4], (*orientation)[5]);
            matrix.block<3, 1>(0, 2) = Eigen::Vector3d(matrix.block<3, 1>(0, 0)).cross(Eigen::Vector3d(matrix.block<3, 1>(0, 1)));
        }
        if (slice.info().position)
            matrix.block<3, 1>(0, 3) = slice.position();
        layout.matrices.push_back(matrix);
    }
    return layout;
}

/// Converts the stored values of one slice to real values in floats.
template <class T>
void toRealValues(char const* stored, std::size_t elements, double slope, double intercept, float* target)
{
    auto const* values = reinterpret_cast<T const*>(stored);
    for (std::size_t element = 0; element < elements; ++element)
        target[element] = float(double(values[element]) * slope + intercept);
}

/// Reads a slice into its place in a volume, converted to real values in floats when `useFloat` is set.
Ombrelix::Utils::Expected<void> fillSlice(Slice const& slice, char* target, bool useFloat, FrameReader const& read)
{
    if (!useFloat)
        return read(*slice.instance, slice.frame, target);
    Instance const& instance = *slice.instance;
    std::vector<char> stored(instance.frameBytes());
    if (auto done = read(instance, slice.frame, stored.data()); !done)
        return done;
    std::size_t const elements = stored.size() / pixelTypeSize(instance.pixelType);
    auto* floats = reinterpret_cast<float*>(target);
    double const slope = slice.info().rescaleSlope;
    double const intercept = slice.info().rescaleIntercept;
    switch (instance.pixelType)
    {
    case PixelType::Byte: toRealValues<std::int8_t>(stored.data(), elements, slope, intercept, floats); break;
    case PixelType::UByte: toRealValues<std::uint8_t>(stored.data(), elements, slope, intercept, floats); break;
    case PixelType::Short: toRealValues<std::int16_t>(stored.data(), elements, slope, intercept, floats); break;
    case PixelType::UShort: toRealValues<std::uint16_t>(stored.data(), elements, slope, intercept, floats); break;
    case PixelType::Int: toRealValues<std::int32_t>(stored.data(), elements, slope, intercept, floats); break;
    case PixelType::UInt: toRealValues<std::uint32_t>(stored.data(), elements, slope, intercept, floats); break;
    case PixelType::Float: toRealValues<float>(stored.data(), elements, slope, intercept, floats); break;
    }
    return {};
}

/// Interpolates, voxel column by voxel column, the planes of `source` (at `distances` along the slice direction) at
/// the planes of `target` (`spacing` apart from the first).
template <class T>
void interpolatePlanes(MemImage const& source, MemImage& target, std::vector<double> const& distances, double spacing)
{
    std::size_t const planeElements = std::size_t(source.width()) * std::size_t(source.height()) * std::size_t(source.channels());
    auto const* from = static_cast<T const*>(source.data());
    auto* to = static_cast<T*>(target.data());
    std::size_t below = 0;
    for (int plane = 0; plane < target.slices(); ++plane)
    {
        double const distance = plane * spacing;
        while (below + 2 < distances.size() && distances[below + 1] <= distance)
            ++below;
        double const weight = std::clamp((distance - distances[below]) / (distances[below + 1] - distances[below]), 0.0, 1.0);
        T const* lower = from + below * planeElements;
        T const* upper = lower + planeElements;
        T* out = to + std::size_t(plane) * planeElements;
        for (std::size_t element = 0; element < planeElements; ++element)
        {
            double const value = (1.0 - weight) * double(lower[element]) + weight * double(upper[element]);
            out[element] = std::is_integral_v<T> ? T(std::lround(value)) : T(value);
        }
    }
}

/// The number of evenly spaced planes, `spacing` apart, from the first to the last of `distances` (whose extent
/// `spacing` divides into whole steps).
int resampledPlaneCount(std::vector<double> const& distances, double spacing)
{
    return int(std::lround(distances.back() / spacing)) + 1;
}

/// A stack read plane by plane, resampled to planes `spacing` apart that start at its first plane. Null when memory
/// runs out.
std::shared_ptr<MemImage> resampleStack(MemImage const& stack, std::vector<double> const& distances, double spacing)
{
    ImageDescriptor descriptor = stack.descriptor();
    descriptor.setDimensions(Eigen::Vector3i(stack.width(), stack.height(), resampledPlaneCount(distances, spacing)));
    Eigen::Vector3d voxelSpacing = stack.descriptor().spacing();
    voxelSpacing.z() = spacing;
    descriptor.setSpacing(voxelSpacing, stack.descriptor().isMetric());
    std::shared_ptr<MemImage> resampled = MemImage::createForOverwrite(descriptor);
    if (!resampled)
        return nullptr;
    switch (stack.type())
    {
    case PixelType::Byte: interpolatePlanes<std::int8_t>(stack, *resampled, distances, spacing); break;
    case PixelType::UByte: interpolatePlanes<std::uint8_t>(stack, *resampled, distances, spacing); break;
    case PixelType::Short: interpolatePlanes<std::int16_t>(stack, *resampled, distances, spacing); break;
    case PixelType::UShort: interpolatePlanes<std::uint16_t>(stack, *resampled, distances, spacing); break;
    case PixelType::Int: interpolatePlanes<std::int32_t>(stack, *resampled, distances, spacing); break;
    case PixelType::UInt: interpolatePlanes<std::uint32_t>(stack, *resampled, distances, spacing); break;
    case PixelType::Float: interpolatePlanes<float>(stack, *resampled, distances, spacing); break;
    }
    return resampled;
}

/// What one load holds at once, charged before anything is allocated or decoded: the volumes of all its sets and a
/// decoded copy of every object whose pixels are not read straight from its file.
struct LoadCharge
{
    ImageSizeLimit::FileCharge charge;
    std::set<Instance const*> decodedObjects;

    Ombrelix::Utils::Expected<void> addDecodedCopies(std::vector<Slice> const& slices)
    {
        for (Slice const& slice : slices)
        {
            Instance const& instance = *slice.instance;
            if (instance.hasPixels() || instance.nativePixels || !decodedObjects.insert(&instance).second)
                continue;
            if (auto fits = charge.add(instance.declaredBytes()); !fits)
                return fits;
        }
        return {};
    }
};

/// Whether the mapping of a slice's stored values to real ones can be an image's shift and scale (the reciprocal of
/// its slope): not a slope of 0, which makes every value the intercept.
bool mapsByScale(FrameInfo const& info)
{
    return std::isfinite(1.0 / info.rescaleSlope);
}

/// An empty volume for the slices of one frame; values become real values in floats when the slices map their
/// values differently or not by a scale, else the common mapping becomes the image's shift and scale. Fails when the
/// load's images go beyond the memory limit and when memory runs out.
Ombrelix::Utils::Expected<std::unique_ptr<MemImage>> allocateVolume(std::vector<Slice> const& slices, Eigen::Vector3d const& spacing, bool useFloat,
                                                                    LoadCharge& load)
{
    Instance const& first = *slices.front().instance;
    ImageDescriptor descriptor(useFloat ? PixelType::Float : first.pixelType, Eigen::Vector3i(first.columns, first.rows, int(slices.size())),
                               first.samplesPerPixel);
    descriptor.setSpacing(spacing, first.pixelSpacing.has_value());
    if (!useFloat)
        descriptor.setShiftScale(-slices.front().info().rescaleIntercept, 1.0 / slices.front().info().rescaleSlope);
    if (!descriptor.isValid())
    {
        Eigen::Vector3d const& mm = descriptor.spacing();
        return Ombrelix::Utils::makeUnexpected(fmt::format("its images cannot be made: {} x {} x {} voxels of {} x {}, spaced {} x {} x {} mm", first.columns,
                                                           first.rows, slices.size(), first.samplesPerPixel, pixelTypeName(first.pixelType), mm.x(),
                                                           mm.y(), mm.z()));
    }
    if (auto fits = load.charge.add(descriptor.byteSize()); !fits)
        return Ombrelix::Utils::makeUnexpected(fits.error());
    if (auto fits = load.addDecodedCopies(slices); !fits)
        return Ombrelix::Utils::makeUnexpected(fits.error());
    auto volume = MemImage::create(descriptor);
    if (!volume)
        return Ombrelix::Utils::makeUnexpected(std::string("not enough memory for its images"));
    return volume;
}

/// The slices of one set with the place of each in its volume.
struct PlannedSet
{
    std::unique_ptr<SharedImageSet> images;
    std::vector<std::pair<Slice, char*>> slices;
    bool useFloat = false;
    std::string seriesInstanceUid;
    /// Set for a stack that is resampled once read (see `Layout::planeDistances`).
    std::vector<double> planeDistances;
    double resampledSpacing = 0.0;
};

/// Lays a set out and allocates its volumes; its pixels are read later. Fails when memory runs out or the load's
/// images go beyond the memory limit.
Ombrelix::Utils::Expected<std::unique_ptr<PlannedSet>> planImageSet(Layout const& layout, LoadCharge& load)
{
    Instance const& first = *layout.frames.front().front().instance;

    auto plan = std::make_unique<PlannedSet>();
    plan->seriesInstanceUid = first.seriesInstanceUid;
    auto const& reference = layout.frames.front().front().info();
    plan->useFloat = !mapsByScale(reference);
    for (auto const& frame : layout.frames)
        for (Slice const& slice : frame)
            plan->useFloat = plan->useFloat || slice.info().rescaleSlope != reference.rescaleSlope || slice.info().rescaleIntercept != reference.rescaleIntercept;

    plan->images = std::make_unique<SharedImageSet>();
    plan->planeDistances = layout.planeDistances;
    plan->resampledSpacing = layout.sliceSpacing;
    std::vector<std::vector<InstanceReference>> sources;
    for (std::size_t index = 0; index < layout.frames.size(); ++index)
    {
        auto const& frame = layout.frames[index];
        double const sliceSpacing = frame.size() > 1 ? layout.sliceSpacing : (first.sliceThickness > 0.0 ? first.sliceThickness : 1.0);
        auto allocated = allocateVolume(frame, spacingOf(first, sliceSpacing), plan->useFloat, load);
        if (!allocated)
            return Ombrelix::Utils::makeUnexpected(fmt::format("The series {} cannot be loaded: {}", first.seriesInstanceUid, allocated.error()));
        std::unique_ptr<MemImage> volume = std::move(*allocated);
        if (!layout.planeDistances.empty())
        {
            std::size_t const planeBytes = volume->byteSize() / frame.size();
            if (auto fits = load.charge.add(planeBytes * std::size_t(resampledPlaneCount(layout.planeDistances, layout.sliceSpacing))); !fits)
                return Ombrelix::Utils::makeUnexpected(fmt::format("The series {} cannot be loaded: {}", first.seriesInstanceUid, fits.error()));
        }
        std::size_t const sliceBytes = volume->byteSize() / frame.size();
        std::vector<InstanceReference> references;
        for (std::size_t slice = 0; slice < frame.size(); ++slice)
        {
            plan->slices.emplace_back(frame[slice], static_cast<char*>(volume->data()) + slice * sliceBytes);
            references.push_back(frame[slice].reference());
        }
        plan->images->add(std::move(volume), layout.matrices[index]);
        sources.push_back(std::move(references));
    }

    SharedImageSet& images = *plan->images;
    images.setModality(modalityOf(first.modality));
    images.setName(!first.seriesDescription.empty() ? first.seriesDescription : fmt::format("{} {}", first.modality, first.seriesNumber));
    attachImageInfo(images, first);
    if (first.samplesPerPixel == 1 && !first.photometricInterpretation.empty())
        images.properties().setParam(photometricInterpretationProperty, first.photometricInterpretation);
    if (!layout.note.empty())
        images.properties().setParam(readingNotesProperty, fmt::format("'{}': {}", images.name(), layout.note));
    auto& sourceInfo = images.components().getOrCreate<SourceInfoComponent>();
    sourceInfo.setFrames(std::move(sources));
    sourceInfo.setFrameOfReferenceUid(first.frameOfReferenceUid);
    return plan;
}

/// Brings every frame of a set read plane by plane onto its even grid; false when memory runs out.
bool resampleFrames(PlannedSet& plan)
{
    for (int index = 0; index < plan.images->size(); ++index)
    {
        SharedImage& frame = *plan.images->get(index);
        std::shared_ptr<MemImage> resampled = resampleStack(*frame.mem(), plan.planeDistances, plan.resampledSpacing);
        if (!resampled)
            return false;
        frame.update(std::move(resampled));
    }
    return true;
}

}    // namespace

namespace {

/// The DICOM modalities of objects that hold images, with our modality for each; those we have no code for are `NA`.
std::map<std::string, Data::Modality> const& imageModalities()
{
    static std::map<std::string, Data::Modality> const modalities{
        {"CT", Data::Modality::CT},          {"MR", Data::Modality::MRI},     {"US", Data::Modality::Ultrasound},
        {"IVUS", Data::Modality::Ultrasound}, {"NM", Data::Modality::NM},      {"CR", Data::Modality::XRay},
        {"DX", Data::Modality::XRay},        {"XA", Data::Modality::XRay},    {"RF", Data::Modality::XRay},
        {"MG", Data::Modality::XRay},        {"IO", Data::Modality::XRay},    {"PX", Data::Modality::XRay},
        {"OCT", Data::Modality::OCT},        {"OPT", Data::Modality::OCT},    {"IVOCT", Data::Modality::OCT},
        {"PT", Data::Modality::NA},          {"XC", Data::Modality::NA},      {"OP", Data::Modality::NA},
        {"SM", Data::Modality::NA},          {"ES", Data::Modality::NA},      {"GM", Data::Modality::NA},
        {"SEG", Data::Modality::Label}};
    return modalities;
}

}    // namespace

Data::Modality modalityOf(std::string const& dicomModality)
{
    auto const found = imageModalities().find(dicomModality);
    return found == imageModalities().end() ? Data::Modality::NA : found->second;
}

bool holdsImages(std::string const& dicomModality)
{
    return imageModalities().count(dicomModality) != 0;
}

void attachImageInfo(SharedImageSet& images, Instance const& instance)
{
    auto& info = images.components().getOrCreate<ImageInfoDataComponent>();
    info.patientId = instance.patientId;
    info.patientName = instance.patientName;
    info.patientSex = instance.patientSex == "M"   ? ImageInfoDataComponent::Sex::Male
                      : instance.patientSex == "F" ? ImageInfoDataComponent::Sex::Female
                      : instance.patientSex == "O" ? ImageInfoDataComponent::Sex::Other
                                                   : ImageInfoDataComponent::Sex::Unknown;
    info.patientBirthDate = instance.patientBirthDate;
    info.studyInstanceUid = instance.studyInstanceUid;
    info.studyDescription = instance.studyDescription;
    info.studyDate = instance.studyDate;
    info.seriesInstanceUid = instance.seriesInstanceUid;
    info.seriesDescription = instance.seriesDescription;
    info.seriesDate = instance.seriesDate;
}

std::optional<UnevenStack> unevenStack(std::vector<InstancePtr> const& series)
{
    for (auto& group : geometryGroupsOf(slicesOf(series)))
    {
        if (!hasGeometry(group))
            continue;
        auto const planes = planesOf(std::move(group));
        if (planes.size() < 2 || !gapsOf(planes).empty())
            continue;
        if (StackSpacing const spacing = spacingOf(planes); spacing.uneven())
            return UnevenStack{spacing.smallestGap, spacing.largestGap, spacing.resampledGap()};
    }
    return std::nullopt;
}

std::vector<std::string> missingSlices(std::vector<InstancePtr> const& series)
{
    std::vector<std::string> missing;
    for (auto& group : geometryGroupsOf(slicesOf(series)))
    {
        if (!hasGeometry(group))
            continue;
        auto const planes = planesOf(std::move(group));
        for (Gap const& gap : gapsOf(planes))
            missing.push_back(describeGap(planes, gap));
    }
    return missing;
}

Ombrelix::Utils::Expected<std::vector<std::unique_ptr<SharedImageSet>>> assembleSeries(std::vector<InstancePtr> const& images, FrameReader const& read,
                                                                                       Progress* progress, IncompleteSeries const& incomplete,
                                                                                       UnevenGaps unevenGaps)
{
    // Series in a fixed order; within a series, groups of equal geometry in the order of their first object.
    using SeriesKey = std::tuple<std::string, std::string, std::string, int, std::string>;
    std::map<SeriesKey, std::vector<InstancePtr>> series;
    for (InstancePtr const& instance : images)
        if (instance && instance->isImage())
            series[{instance->patientId, instance->studyDate, instance->studyInstanceUid, instance->seriesNumber, instance->seriesInstanceUid}].push_back(
                instance);

    std::vector<std::unique_ptr<PlannedSet>> plans;
    LoadCharge load;
    for (auto& [key, members] : series)
    {
        std::string const& uid = std::get<4>(key);
        std::vector<std::string> problems = incomplete.damagedFiles.count(uid) ? incomplete.damagedFiles.at(uid) : std::vector<std::string>();
        std::vector<Layout> layouts;
        for (auto& group : geometryGroupsOf(slicesOf(members)))
        {
            if (!hasGeometry(group))
            {
                layouts.push_back(flatLayout(std::move(group)));
                continue;
            }
            auto planes = planesOf(std::move(group));
            auto const gaps = gapsOf(planes);
            // A stack is never spread over the room of missing slices: when incomplete series are allowed, the
            // parts between the gaps become image sets of their own.
            std::size_t begin = 0;
            for (Gap const& gap : gaps)
            {
                problems.push_back(describeGap(planes, gap));
                layouts.push_back(stackedLayout({planes.begin() + long(begin), planes.begin() + long(gap.after) + 1}, uid, unevenGaps));
                begin = gap.after + 1;
            }
            layouts.push_back(stackedLayout({planes.begin() + long(begin), planes.end()}, uid, unevenGaps));
        }
        if (!problems.empty() && !incomplete.allowed)
        {
            Instance const& first = *members.front();
            std::string const title = seriesTitle(first.patientName.empty() ? first.patientId : first.patientName, first.seriesDescription, first.modality,
                                                  first.seriesNumber);
            std::string const refusal = fmt::format("The series '{}' lacks slices: {}", title, String::join(problems, "; "));
            Log::warn("Dicom", "{}", refusal);
            if (incomplete.refusals)
                incomplete.refusals->push_back(refusal);
            continue;
        }
        for (Layout const& layout : layouts)
        {
            LoadCharge const before = load;
            auto plan = planImageSet(layout, load);
            if (plan)
            {
                plans.push_back(std::move(*plan));
                continue;
            }
            // A set left out holds nothing: the sets after it may take its share.
            load = before;
            Log::error("Dicom", "{}", plan.error());
            if (incomplete.refusals)
                incomplete.refusals->push_back(plan.error());
        }
    }

    // Every slice of every set is read straight into its place, in parallel.
    std::vector<std::pair<PlannedSet*, std::size_t>> work;
    for (auto const& plan : plans)
        for (std::size_t index = 0; index < plan->slices.size(); ++index)
            work.emplace_back(plan.get(), index);
    std::vector<std::string> failures(work.size());
    Progress::Task task(progress, int(work.size()), "Reading DICOM images...");
    bool const finished = runInParallel(
        work.size(),
        [&](std::size_t index) {
            auto const& [plan, slice] = work[index];
            if (auto done = fillSlice(plan->slices[slice].first, plan->slices[slice].second, plan->useFloat, read); !done)
                failures[index] = done.error();
        },
        task);
    if (!finished)
        return Ombrelix::Utils::makeUnexpected(std::string("Loading DICOM data was canceled"));

    std::vector<std::unique_ptr<SharedImageSet>> result;
    std::size_t next = 0;
    for (auto& plan : plans)
    {
        std::string failure;
        for (std::size_t index = 0; index < plan->slices.size(); ++index, ++next)
            if (failure.empty())
                failure = failures[next];
        if (!failure.empty())
        {
            Log::warn("Dicom", "Skipping the series {}: {}", plan->seriesInstanceUid, failure);
            if (incomplete.refusals)
                incomplete.refusals->push_back(failure);
            continue;
        }
        if (!plan->planeDistances.empty() && !resampleFrames(*plan))
        {
            std::string const refusal = fmt::format("The series {} cannot be loaded: not enough memory for its images", plan->seriesInstanceUid);
            Log::warn("Dicom", "{}", refusal);
            if (incomplete.refusals)
                incomplete.refusals->push_back(refusal);
            continue;
        }
        result.push_back(std::move(plan->images));
    }
    return result;
}

}    // namespace Ombrelix::Dicom
