#include "sdk/seg/FrameResampling.h"

#include "sdk/image/MemImage.h"
#include "sdk/image/PlanarSlicesComponent.h"
#include "sdk/image/SharedImage.h"

#include <fmt/format.h>

#include <Eigen/Geometry>
#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <type_traits>
#include <utility>

namespace Ombrelix::Seg {

namespace {

Eigen::Matrix4d voxelToWorld(Eigen::Matrix4d const& matrix, Eigen::Vector3d const& spacing)
{
    return matrix * Eigen::Affine3d(Eigen::Scaling(spacing)).matrix();
}

/// `frame`'s matrix moved so that the centre of the new grid lands where the centre of the old one was.
FrameGeometry centredGrid(SharedImage const& frame, Eigen::Vector3i const& dimensions, Eigen::Vector3d const& spacing)
{
    FrameGeometry geometry = frameGeometry(frame);
    Eigen::Vector3d const oldCentre = (geometry.dimensions.cast<double>() - Eigen::Vector3d::Ones()).cwiseProduct(geometry.spacing) / 2;
    Eigen::Vector3d const newCentre = (dimensions.cast<double>() - Eigen::Vector3d::Ones()).cwiseProduct(spacing) / 2;
    geometry.matrix.block<3, 1>(0, 3) += geometry.matrix.block<3, 3>(0, 0) * (oldCentre - newCentre);
    geometry.dimensions = dimensions;
    geometry.spacing = spacing;
    return geometry;
}

std::array<int, 3> toArray(Eigen::Vector3i const& dimensions)
{
    return {dimensions.x(), dimensions.y(), dimensions.z()};
}

/// The distance between neighbouring slices of a grid with this matrix and slice spacing, measured along `normal`.
double sliceStepAlong(Eigen::Matrix4d const& matrix, double sliceSpacing, Eigen::Vector3d const& normal)
{
    return std::abs(matrix.block<3, 1>(0, 2).normalized().dot(normal)) * sliceSpacing;
}

/// The map from a voxel index of `target` to a continuous voxel index of `frame`.
Utils::Expected<Eigen::Matrix4d> targetToFrameVoxels(SharedImage const& frame, FrameGeometry const& target)
{
    Eigen::Matrix4d worldToInput;
    bool invertible = false;
    voxelToWorld(frame.matrix(), frame.descriptor().spacing()).computeInverseWithCheck(worldToInput, invertible);
    if (!invertible)
        return Utils::makeUnexpected(std::string("The frame's image-to-world matrix cannot be inverted"));
    return Eigen::Matrix4d(worldToInput * voxelToWorld(target.matrix, target.spacing));
}

/// An image of `frame`'s pixel type and channels on the grid of `target`, all 0.
Utils::Expected<std::unique_ptr<MemImage>> zerosOnTarget(SharedImage const& frame, FrameGeometry const& target)
{
    ImageDescriptor descriptor = frame.descriptor();
    descriptor.setDimensions(target.dimensions);
    descriptor.setSpacing(target.spacing, target.isMetric);
    std::unique_ptr<MemImage> output = MemImage::create(descriptor);
    if (!output)
        return Utils::makeUnexpected(std::string("The resampled frame cannot be made: invalid grid or out of memory"));
    return output;
}

/// "frame 8", "frames 8 and 22", "frames 1, 5 and 9".
std::string framesNamed(std::vector<int> const& frames)
{
    if (frames.size() == 1)
        return fmt::format("frame {}", frames.front());
    std::string list;
    for (std::size_t index = 0; index + 1 < frames.size(); ++index)
        list += (index ? ", " : "") + std::to_string(frames[index]);
    return fmt::format("frames {} and {}", list, frames.back());
}

/// Whether slice `slice` of a one-channel stack holds a voxel other than 0.
template <class T>
bool sliceHoldsLabels(T const* voxels, std::size_t sliceVoxels, std::size_t slice)
{
    T const* first = voxels + slice * sliceVoxels;
    return std::any_of(first, first + sliceVoxels, [](T value) { return value != T(0); });
}

/// How close to a frame's plane a slice of the target must lie to take the frame: a small part of the target's
/// slice spacing, far below the distance to the next slice.
constexpr double planeTolerance = 0.01;

bool isParallelTo(Eigen::Vector3d const& normal, Eigen::Vector3d const& other)
{
    return std::abs(normal.dot(other.normalized())) > 1.0 - 1e-6;
}

/// Where the frames of a stack of planes (`PlanarSlicesComponent`) land on the slices of a target grid. On a grid
/// whose slices are parallel to the planes, a frame lands on the slices that lie on its plane and, when the frames
/// are at least two slices of the target thick, on the slices whose centres lie within it; a slice on no frame's
/// plane and within no frame takes none, and a slice two frames land on is told (so that frames are never merged or
/// moved to a slice they do not lie on). On a grid at an angle to the planes, a frame lands on the voxels within half a
/// target slice (or half its thickness) of its plane.
class FramePlanes
{
public:
    struct Landing
    {
        /// The slice of the stack whose frame lands here; -1: none.
        long slice = -1;
        /// Two slices of the stack whose frames both land here.
        std::optional<std::pair<long, long>> shared;
    };

    FramePlanes(PlanarSlicesComponent const& planar, double inputStep, double targetStep, bool parallel)
        : m_planar(planar), m_inputStep(inputStep), m_parallel(parallel && inputStep > 0.0)
    {
        double const tolerance = planeTolerance * targetStep;
        // A thickness about that of a slice (as the object of a stack of slices gives it) makes no frame cover two.
        bool const thick = planar.thickness() >= targetStep * (2.0 - planeTolerance);
        m_onPlane = tolerance;
        m_within = thick ? planar.thickness() / 2 - tolerance : tolerance;
        // Widened a little so that a frame exactly between two slices still lands.
        m_reach = std::max(targetStep, planar.thickness()) / 2 * (1.0 + 1e-6) + 1e-9;
    }

    /// What lands at the point `z` slices up the stack.
    Landing landingAt(double z) const
    {
        std::vector<int> const& frames = m_planar.frameOfSlice();
        long const count = long(frames.size());
        if (!m_parallel)
        {
            double const nearest = std::floor(z + 0.5);
            if (nearest < 0 || nearest >= double(count) || frames[std::size_t(nearest)] == 0 || std::abs(z - nearest) * m_inputStep > m_reach)
                return {};
            return {long(nearest), std::nullopt};
        }
        // A frame's plane lies less than a slice off its slice's centre.
        double const span = m_within / m_inputStep + 1.0;
        if (!(z + span >= 0.0 && z - span < double(count)))
            return {};
        Landing onPlane, within;
        for (long slice = std::max(0L, long(std::floor(z - span))), last = std::min(count - 1, long(std::ceil(z + span))); slice <= last; ++slice)
        {
            if (frames[std::size_t(slice)] == 0)
                continue;
            double const distance = std::abs(z - m_planar.planeOf(std::size_t(slice))) * m_inputStep;
            if (distance <= m_onPlane)
                add(onPlane, slice);
            else if (distance < m_within)
                add(within, slice);
        }
        return onPlane.slice >= 0 || onPlane.shared ? onPlane : within;
    }

private:
    static void add(Landing& landing, long slice)
    {
        if (landing.shared)
            return;
        if (landing.slice < 0)
            landing.slice = slice;
        else
        {
            landing.shared = std::make_pair(landing.slice, slice);
            landing.slice = -1;
        }
    }

    PlanarSlicesComponent const& m_planar;
    double m_inputStep;
    bool m_parallel;
    double m_onPlane = 0.0;
    double m_within = 0.0;
    double m_reach = 0.0;
};

/// Copies the voxels of `input` that `reordering` maps the voxels of `output` onto, in the output's memory order;
/// output voxels whose counterpart lies outside the input are left as they are.
template <class T>
void copyReorderedVoxels(VoxelBlock<T const> const& input, VoxelBlock<T> const& output, AxisReordering const& reordering)
{
    std::array<int, 3> const& axis = reordering.axis;
    std::array<int, 3> const& direction = reordering.direction;
    std::array<long, 3> const& first = reordering.first;
    std::array<long, 3> const inputSize{input.dimensions[0], input.dimensions[1], input.dimensions[2]};
    long const channels = input.channels;
    std::array<long, 3> const stride{channels, channels * inputSize[0], channels * inputSize[0] * inputSize[1]};
    // The columns of an output row whose counterparts lie inside the input along the row's axis.
    long const rowAxis = axis[0];
    long const width = output.dimensions[0];
    long const begin = direction[0] > 0 ? std::max(0L, -first[rowAxis]) : std::max(0L, first[rowAxis] - (inputSize[rowAxis] - 1));
    long const end = direction[0] > 0 ? std::min(width, inputSize[rowAxis] - first[rowAxis]) : std::min(width, first[rowAxis] + 1);
    if (begin >= end)
        return;
    long const step = direction[0] * stride[rowAxis];
    int const height = output.dimensions[1];
#pragma omp parallel for
    for (int z = 0; z < output.dimensions[2]; ++z)
        for (int y = 0; y < height; ++y)
        {
            std::array<long, 3> index = first;
            index[axis[1]] += direction[1] * y;
            index[axis[2]] += direction[2] * z;
            if (index[axis[1]] < 0 || index[axis[1]] >= inputSize[axis[1]] || index[axis[2]] < 0 || index[axis[2]] >= inputSize[axis[2]])
                continue;
            index[rowAxis] += direction[0] * begin;
            T const* from = input.data + index[0] * stride[0] + index[1] * stride[1] + index[2] * stride[2];
            T* to = output.data + ((long(z) * height + y) * width + begin) * channels;
            if (channels == 1)
                for (long x = begin; x < end; ++x, from += step)
                    *to++ = *from;
            else
                for (long x = begin; x < end; ++x, from += step, to += channels)
                    std::copy(from, from + channels, to);
        }
}

}    // namespace

FrameGeometry frameGeometry(SharedImage const& frame)
{
    ImageDescriptor const& descriptor = frame.descriptor();
    return {descriptor.dimensions(), descriptor.spacing(), descriptor.isMetric(), frame.matrix()};
}

FrameGeometry withDimensions(SharedImage const& frame, Eigen::Vector3i const& dimensions)
{
    ImageDescriptor const& descriptor = frame.descriptor();
    Eigen::Vector3i target = dimensions;
    if (descriptor.slices() == 1)
        target.z() = 1;
    Eigen::Vector3d const spacing = descriptor.extent().cwiseQuotient(target.cast<double>());
    return centredGrid(frame, target, spacing);
}

Utils::Expected<FrameGeometry> withSpacing(SharedImage const& frame, Eigen::Vector3d const& spacing)
{
    ImageDescriptor const& descriptor = frame.descriptor();
    Eigen::Vector3d target = spacing;
    if (descriptor.slices() == 1)
        target.z() = descriptor.spacing().z();
    Eigen::Vector3d const counts = descriptor.extent().cwiseQuotient(target);
    Eigen::Vector3i dimensions;
    for (int axis = 0; axis < 3; ++axis)
    {
        double const count = std::round(counts[axis]);
        if (!(count < double(std::numeric_limits<int>::max())))
            return Utils::makeUnexpected(std::string("The target spacing makes a grid too large to hold"));
        dimensions[axis] = std::max(1, int(count));
    }
    return centredGrid(frame, dimensions, target);
}

double largestCornerDifference(Eigen::Matrix4d const& map, Eigen::Matrix4d const& other, Eigen::Vector3i const& dimensions)
{
    Eigen::Vector3d const last = (dimensions - Eigen::Vector3i::Ones()).cast<double>();
    double largest = 0;
    for (int corner = 0; corner < 8; ++corner)
    {
        Eigen::Vector4d const index((corner & 1) ? last.x() : 0, (corner & 2) ? last.y() : 0, (corner & 4) ? last.z() : 0, 1);
        double const difference = ((map - other) * index).head<3>().cwiseAbs().maxCoeff();
        if (!(difference <= largest))
            largest = std::isnan(difference) ? std::numeric_limits<double>::infinity() : difference;
    }
    return largest;
}

std::optional<AxisReordering> axisReordering(SharedImage const& frame, FrameGeometry const& target)
{
    auto const mapping = targetToFrameVoxels(frame, target);
    if (!mapping || !mapping->allFinite())
        return std::nullopt;
    Eigen::Matrix4d const& targetToFrame = *mapping;
    // The whole-number map nearest to the exact one, which must be a signed permutation.
    Eigen::Matrix4d const whole = targetToFrame.array().round().matrix();
    AxisReordering reordering;
    std::array<bool, 3> taken{};
    for (int column = 0; column < 3; ++column)
    {
        Eigen::Vector3d const along = whole.block<3, 1>(0, column);
        Eigen::Index row = 0;
        if (along.cwiseAbs().sum() != 1.0 || along.cwiseAbs().maxCoeff(&row) != 1.0 || taken[std::size_t(row)])
            return std::nullopt;
        taken[std::size_t(row)] = true;
        reordering.axis[std::size_t(column)] = int(row);
        reordering.direction[std::size_t(column)] = int(along[row]);
    }
    for (int axis = 0; axis < 3; ++axis)
    {
        if (!(std::abs(whole(axis, 3)) < double(std::numeric_limits<int>::max())))
            return std::nullopt;
        reordering.first[std::size_t(axis)] = long(whole(axis, 3));
    }
    // Measured in the frame's voxels at the corners of the target, and in the target's at the corners of the frame.
    if (largestCornerDifference(targetToFrame, whole, target.dimensions) > gridToleranceInVoxels)
        return std::nullopt;
    if (largestCornerDifference(targetToFrame.inverse(), whole.inverse(), frame.descriptor().dimensions()) > gridToleranceInVoxels)
        return std::nullopt;
    return reordering;
}

Utils::Expected<std::unique_ptr<MemImage>> resampleFrame(SharedImage const& frame, FrameGeometry const& target,
                                                         Interpolation interpolation)
{
    ImageDescriptor const& source = frame.descriptor();
    auto const mapping = targetToFrameVoxels(frame, target);
    if (!mapping)
        return Utils::makeUnexpected(mapping.error());
    auto zeros = zerosOnTarget(frame, target);
    if (!zeros)
        return zeros;
    std::unique_ptr<MemImage> output = std::move(zeros).value();

    if (interpolation == Interpolation::Nearest)
        if (std::optional<AxisReordering> const reordering = axisReordering(frame, target))
        {
            visitTyped(*frame.mem(), [&](auto const& input) {
                using T = std::decay_t<decltype(*input.pointer())>;
                copyReorderedVoxels<T>({input.pointer(), toArray(source.dimensions()), source.channels()},
                                       {output->template typed<T>()->pointer(), toArray(target.dimensions), source.channels()}, *reordering);
            });
            return output;
        }

    Eigen::Matrix<double, 4, 4, Eigen::RowMajor> const outputToInput = *mapping;
    IndexTransform transform;
    std::copy(outputToInput.data(), outputToInput.data() + transform.size(), transform.begin());

    try
    {
        visitTyped(*frame.mem(), [&](auto const& input) {
            using T = std::decay_t<decltype(*input.pointer())>;
            resampleVoxels<T>({input.pointer(), toArray(source.dimensions()), source.channels()},
                              {output->template typed<T>()->pointer(), toArray(target.dimensions), source.channels()},
                              transform, interpolation);
        });
    }
    catch (std::exception const& exception)
    {
        return Utils::makeUnexpected(std::string("Resampling failed: ") + exception.what());
    }
    return output;
}

Utils::Expected<std::unique_ptr<MemImage>> placePlanarSlices(SharedImage const& frame, PlanarSlicesComponent const& planar,
                                                             FrameGeometry const& target)
{
    ImageDescriptor const& source = frame.descriptor();
    std::vector<int> const& frameOfSlice = planar.frameOfSlice();
    if (source.channels() != 1 || frameOfSlice.size() != std::size_t(source.slices()))
        return Utils::makeUnexpected(std::string("The label map's frames do not describe its slices"));
    auto const mapping = targetToFrameVoxels(frame, target);
    if (!mapping)
        return Utils::makeUnexpected(mapping.error());
    Eigen::Matrix4d const& outputToInput = *mapping;

    Eigen::Vector3d const normal = frame.matrix().block<3, 1>(0, 0).cross(frame.matrix().block<3, 1>(0, 1)).normalized();
    double const inputStep = sliceStepAlong(frame.matrix(), source.spacing().z(), normal);
    double const targetStep = sliceStepAlong(target.matrix, target.spacing.z(), normal);
    FramePlanes const planes(planar, inputStep, targetStep,
                             isParallelTo(normal, target.matrix.block<3, 1>(0, 0).cross(target.matrix.block<3, 1>(0, 1))));

    auto zeros = zerosOnTarget(frame, target);
    if (!zeros)
        return zeros;
    std::unique_ptr<MemImage> output = std::move(zeros).value();

    Eigen::Vector3i const inputSize = source.dimensions();
    Eigen::Vector3i const& outputSize = target.dimensions;
    std::vector<std::uint8_t> reached(frameOfSlice.size(), 0);
    std::set<std::pair<long, long>> sharing;
    std::set<int> together;
    std::vector<int> missed;
    visitTyped(*frame.mem(), [&](auto const& input) {
        using T = std::decay_t<decltype(*input.pointer())>;
        T const* in = input.pointer();
        T* out = output->template typed<T>()->pointer();
        std::size_t const inputSlice = std::size_t(inputSize.x()) * std::size_t(inputSize.y());
        Eigen::Vector3d const stepX = outputToInput.block<3, 1>(0, 0);
#pragma omp parallel for
        for (int z = 0; z < outputSize.z(); ++z)
            for (int y = 0; y < outputSize.y(); ++y)
            {
                Eigen::Vector3d position = (outputToInput * Eigen::Vector4d(0, y, z, 1)).head<3>();
                T* row = out + (std::size_t(z) * std::size_t(outputSize.y()) + std::size_t(y)) * std::size_t(outputSize.x());
                for (int x = 0; x < outputSize.x(); ++x, position += stepX)
                {
                    FramePlanes::Landing const landing = planes.landingAt(position.z());
                    if (landing.shared)
                    {
#pragma omp critical(placePlanarSlicesSharing)
                        sharing.insert(*landing.shared);
                        continue;
                    }
                    if (landing.slice < 0)
                        continue;
                    double const column = std::floor(position.x() + 0.5);
                    double const line = std::floor(position.y() + 0.5);
                    if (column < 0 || column >= inputSize.x() || line < 0 || line >= inputSize.y())
                        continue;
#pragma omp atomic write
                    reached[std::size_t(landing.slice)] = 1;
                    row[x] = in[std::size_t(landing.slice) * inputSlice + std::size_t(line) * std::size_t(inputSize.x()) + std::size_t(column)];
                }
            }
        for (auto const& [lower, upper] : sharing)
            if (sliceHoldsLabels(in, inputSlice, std::size_t(lower)) && sliceHoldsLabels(in, inputSlice, std::size_t(upper)))
                together.insert({frameOfSlice[std::size_t(lower)], frameOfSlice[std::size_t(upper)]});
        for (std::size_t slice = 0; slice < frameOfSlice.size(); ++slice)
            if (frameOfSlice[slice] > 0 && !reached[slice] && sliceHoldsLabels(in, inputSlice, slice))
                missed.push_back(frameOfSlice[slice]);
    });
    if (!together.empty())
    {
        std::vector<int> const named(together.begin(), together.end());
        return Utils::makeUnexpected(fmt::format("{} of the segmentation land on {}", framesNamed(named),
                                                 named.size() == 2 ? "one slice of the image" : "slices of the image that another of them lands on"));
    }
    if (!missed.empty())
        return Utils::makeUnexpected(fmt::format("{} of the segmentation lie{} between the image's slices or outside them", framesNamed(missed),
                                                 missed.size() == 1 ? "s" : ""));
    return output;
}

}    // namespace Ombrelix::Seg
