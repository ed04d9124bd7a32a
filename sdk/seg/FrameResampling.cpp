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

Utils::Expected<std::unique_ptr<MemImage>> resampleFrame(SharedImage const& frame, FrameGeometry const& target,
                                                         Interpolation interpolation)
{
    ImageDescriptor const& source = frame.descriptor();
    auto const mapping = targetToFrameVoxels(frame, target);
    if (!mapping)
        return Utils::makeUnexpected(mapping.error());
    Eigen::Matrix<double, 4, 4, Eigen::RowMajor> const outputToInput = *mapping;
    IndexTransform transform;
    std::copy(outputToInput.data(), outputToInput.data() + transform.size(), transform.begin());

    auto zeros = zerosOnTarget(frame, target);
    if (!zeros)
        return zeros;
    std::unique_ptr<MemImage> output = std::move(zeros).value();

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
